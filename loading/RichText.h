#pragma once
// Rich text (RTF) as the plain text a rich edit shows of it.

#include <QString>

// Paragraphs and line breaks become "\n", tabs "\t"; \'hh is read as
// Windows-1251, \uN as the character N with its fallback skipped; font,
// colour and style tables, pictures, objects and every \* destination are
// dropped. Text that is no rich text comes back unchanged.
QString RichTextToPlainText(const QString& rtf);
