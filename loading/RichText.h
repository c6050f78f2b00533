#pragma once
// Rich text (RTF) as the plain text a rich edit shows of it.

#include <QString>

// Paragraphs and line breaks become "\n", tabs "\t"; \'hh bytes are read
// in the code page of the font's \fcharset, else of \ansicpg (Windows-1251
// when neither is given), \uN as the character N with its fallback skipped; font,
// colour and style tables, pictures, objects and every \* destination are
// dropped. Text that is no rich text comes back unchanged.
QString RichTextToPlainText(const QString& rtf);
