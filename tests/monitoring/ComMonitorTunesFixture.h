/*
 * Builds in memory a complete settings document of the traffic monitor: a first log with one
 * variant that has a filter and a display style, and a second log with no variant. Three attribute
 * values are parameters, so a test can take the document as it stands or change one value in it.
 */
#pragma once
// A settings file of the traffic monitor that uses every element.

#include <QByteArray>
#include <QString>

// The masks are hex text of little-endian 32-bit words, the bit count first and then the bits:
// 0200000002000000 is two bits with bit 1 set, and 00000000 is an empty set.
inline QByteArray fullFile(const char* boldValue = "No", const char* maxLines = "700", const char* startByte = "4")
{
    // The numbers follow the parameters, not the places in the text, where %2 comes first and %1
    // last. Values go in unescaped, so a quote in one would alter the markup.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<COM_Port_Logs>\n"
               "\t<Log_0 Name=\"First\" MaxLines=\"%2\">\n"
               "\t\t<Variant_0>\n"
               "\t\t\t<Filter UseFrom=\"Yes\" UseTo=\"No\" UseID=\"Yes\" UseNum=\"No\" UseFlags=\"Yes\" "
               "UseFlagsType=\"Yes\" UseFlagsAck=\"No\" UsePipe=\"Yes\" UseLength=\"No\" UseData=\"Yes\">\n"
               "\t\t\t\t<FilterFrom Mask=\"48000000000000000000000080000000\"/>\n"
               "\t\t\t\t<FilterTo Mask=\"00000000\"/>\n"
               "\t\t\t\t<FilterID VarCheck=\"OutRange\" ValueType=\"Hex\" MinValue=\"10\" MaxValue=\"FF\" ValueSize=\"2\"/>\n"
               "\t\t\t\t<FilterNum VarCheck=\"InRange\" ValueType=\"Unsigned\" MinValue=\"0\" MaxValue=\"5\" ValueSize=\"1\"/>\n"
               "\t\t\t\t<FilterFlagsType Mask=\"0200000002000000\"/>\n"
               "\t\t\t\t<FilterFlagsAck Mask=\"0300000007000000\"/>\n"
               "\t\t\t\t<FilterPipe Mask=\"000100000000000000000000000000000000000000000000000000000000000000000080\"/>\n"
               "\t\t\t\t<FilterLength VarCheck=\"BitMask\" ValueType=\"Signed\" MinValue=\"-2\" MaxValue=\"7\" ValueSize=\"2\"/>\n"
               "\t\t\t\t<FilterData>\n"
               "\t\t\t\t\t<Check_0 VarCheck=\"InRange\" ValueType=\"Signed\" MinValue=\"-5\" MaxValue=\"5\" ValueSize=\"2\" "
               "StartByte=\"%3\" AllowIfNotExists=\"Yes\"/>\n"
               "\t\t\t\t</FilterData>\n"
               "\t\t\t</Filter>\n"
               "\t\t\t<ShowParams Prefix=\"RX\" FontName=\"Courier New\" Color=\"-2147483640\" FontSize=\"12\" "
               "Bold=\"%1\" Italic=\"Yes\" Underline=\"No\"/>\n"
               "\t\t</Variant_0>\n"
               "\t</Log_0>\n"
               "\t<Log_1 Name=\"Second\" MaxLines=\"100\"/>\n"
               "</COM_Port_Logs>\n")
        .arg(QLatin1String(boldValue), QLatin1String(maxLines), QLatin1String(startByte))
        .toUtf8();
}
