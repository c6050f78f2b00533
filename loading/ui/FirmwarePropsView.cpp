/*
 * Fills the properties view by inserting coloured runs of text at a cursor on its emptied
 * document. The information tab gets three captioned sections, the parameters tab one line built
 * from the card bytes.
 */
#include "loading/ui/FirmwarePropsView.h"

#include "library/Conversions.h"
#include "library/Paths.h"
#include "library/Textsu.h"

#include <QTextCursor>
#include <QTextEdit>

using kestrin::Texts;

namespace {

void Append(QTextCursor& cursor, const QString& text, const QColor& colour)
{
    QTextCharFormat format;
    format.setForeground(colour);
    cursor.insertText(text, format);
}

} // namespace

QString SupportedCardsText(const QString& cardsHex)
{
    // Zero marks an unused place and is left out: bytes 1, 0, 3 and then zeros give "1, 3".
    unsigned char cards[10] = {};
    const QByteArray hex = cardsHex.toLatin1();
    kestrin::HexToBytes(cards, 10, hex.constData(), int(hex.size()), nullptr);
    QStringList versions;
    for (const unsigned char card : cards)
        if (card != 0)
            versions << QString::number(card);
    return Texts.Text(118) + QStringLiteral(": ") + versions.join(QStringLiteral(", "));
}

bool IsPackageFileName(const QString& file)
{
    // The folders are cut off first, so a dot in a folder name is not taken for an extension.
    const QString ext = kestrin::ExtOfFileName(kestrin::FileNameOfPath(file)).toLower();
    return ext == QLatin1String("zip") || ext == QLatin1String("vzq");
}

void ShowFirmwarePropsTexts(QTextEdit* props, int tab, const FIRMWARE_PROPS_TEXTS& texts)
{
    if (!props)
        return;
    props->clear();
    QTextCursor cursor(props->document());
    const QColor text = props->palette().color(QPalette::Text);
    const QColor caption(Qt::blue);
    if (tab == PROPS_INFORMATION) {
        const struct {
            short caption;
            const QString& value;
            bool gap;
        } sections[] = {{115, texts.description, true}, {116, texts.remarks, true}, {117, texts.offers, false}};
        bool first = true;
        for (const auto& s : sections) {
            if (!first)
                cursor.insertBlock();
            first = false;
            Append(cursor, Texts.Text(s.caption), caption);
            cursor.insertBlock();
            // The replacement works on a copy, as the section only refers to the caller's text.
            Append(cursor, QString(s.value).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), text);
            // This break and the one that opens the next section leave one empty line between
            // them.
            if (s.gap)
                cursor.insertBlock();
        }
    } else if (tab == PROPS_PARAMETERS) {
        Append(cursor, SupportedCardsText(texts.cardsHex), caption);
    }
}
