#pragma once
// Drawing of the Testing page: the state images of the result grids, their
// cell colours, and the animated image beside the total result line.

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVector>

#include <functional>

class QLabel;

// Image lists of 32 by 32 pixels, drawn once.
// TestResultsImages: 0 waiting, 1 passed, 2 failed, 3 not possible, 4 fatal
// error, 5 devices absent. The moving lists are the frames of the animations.
const QVector<QPixmap>& TestResultsImages();
const QVector<QPixmap>& StartMoveImages();
const QVector<QPixmap>& FindMoveImages();
// The text colour of a row in a state: 1 green, 2 red, 3 olive; invalid
// (window text) for any other.
QColor TestStateColour(int image);
// A list by its name; the results list for an unknown name.
const QVector<QPixmap>& TestImageList(const QString& name);

// Owner drawing of a result grid: the fill (header row apart), the state
// image in column 0 of a named row, the texts 2 pixels from the left.
class CTestGridDelegate : public QStyledItemDelegate {
public:
    struct LOOK {
        // The row's image index (column 0), drawn only when column 1 is not empty.
        std::function<int(int row)> rowImage;
        // The text colour of a cell; invalid for the window-text colour.
        std::function<QColor(int column, int row)> textColour;
    };
    CTestGridDelegate(LOOK look, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    LOOK m_look;
};

// Plays an image list on a label as the label's properties say:
// "imageList" (a list's name), "imageIndex" (the still image),
// "animated", "frameDelay" and "repeatDelay" (ms before the frames start over).
class CImageAnimation : public QObject {
public:
    explicit CImageAnimation(QLabel* label);

    int Frame() const { return m_frame; }
    bool Running() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Sync();
    void Step();

    QLabel* m_label;
    QTimer m_timer;
    int m_frame = 0;
};
