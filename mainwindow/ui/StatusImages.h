#pragma once

#include <QPixmap>
#include <QVector>

// Painted image lists of the status bar panes and the port and database menus.
// ConnectionImages: 0 database not in use, 1 database not connected,
// 2 database connected, 3 port closed, 4 port open with a link, 5 reconnect
// port, 6 reconnect database, 7 tune, 8 statistics.
const QVector<QPixmap>& ConnectionImages();
// 0 no operation state, 1 running, 2 done, 3 failed.
const QVector<QPixmap>& ManualOperationStateImages();
// 0 a scanned folder, 1 a folder being scanned.
const QVector<QPixmap>& ScanDirectoryImages();
