/*
 * Runs each name of one table through SafeFileNamePart and SafeSectionName and compares both
 * results.
 */
#include "library/SafeNames.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(SafeNames, FileNamePartsAndSections)
{
    struct Row {
        QString name, filePart, section;
    };
    // One replaced character gives one '_', so the length stays: "line\r\nnext" becomes
    // "line__next". Dots, spaces and Cyrillic letters pass. The two results differ just for square
    // brackets, which a section name cannot keep.
    const Row rows[] = {
        {"GPS", "GPS", "GPS"},
        {"Навигация 2", "Навигация 2", "Навигация 2"},
        {"a.b-c_d (e)", "a.b-c_d (e)", "a.b-c_d (e)"},
        {"../../etc/passwd", ".._.._etc_passwd", ".._.._etc_passwd"},
        {"..\\win", ".._win", ".._win"},
        {"C:log", "C_log", "C_log"},
        {"[Main]", "[Main]", "_Main_"},
        {"tab\there", "tab_here", "tab_here"},
        {"line\r\nnext", "line__next", "line__next"},
        {QString("nul") + QChar(0) + "x", "nul_x", "nul_x"},
        {QString("del") + QChar(0x7F), "del_", "del_"},
        {QString("c1") + QChar(0x85), "c1_", "c1_"},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(SafeFileNamePart(r.name), r.filePart);
        EXPECT_EQ(SafeSectionName(r.name), r.section);
    }
}

} // namespace
