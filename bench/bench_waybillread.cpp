// Reads version-3 waybills from XML: one waybill of 1,000 positions and 1,000
// waybills of 20 positions; then version-2 waybills whose lines carry excise
// marks in ranges, each range naming itself (the mark blocks the reader
// passes over): 1,000 lines of 20 ranges, and past any real waybill one line
// of 200,000 ranges and one mark block nested 10,000 deep; then the
// consignee's acts of the third version: 10,000 lines of 10 marks and one
// line of 200,000 marks. Each figure is printed beside a bare
// QXmlStreamReader scan of the same bytes in the same run, so the ratio can
// be read off a noisy machine.

#include "records/actitem.h"
#include "records/waybillitem.h"

#include "benchsupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The common first part of the marks built below. waybill() appends 0001 or 0002 to it,
// actWithMarks() a running number. As a plain array it has to meet a QByteArray on one side of a
// +, because two C strings cannot be joined that way.
const char mark[] = "22NUJZDE8GXD6NCF10EPF9110710913909960OC9IS0J8HT9LGMXG9EDN581U33XT";

// One party of a waybill header. The element name goes into both the opening and the closing tag,
// so it is a bare local name without prefix or attributes. The wb and oref prefixes are declared
// by the root element of the calling builder. The full name holds an escaped ampersand, so both
// the reader and the bare scan have an entity to resolve.
QByteArray organisation(const char *element, const char *regId)
{
    // The leading QByteArray makes the whole chain of + a byte array join; a literal plus a const
    // char pointer would not compile.
    return QByteArray("<wb:") + element
        + "><oref:UL><oref:INN>7841051711</oref:INN><oref:KPP>771543001</oref:KPP>"
          "<oref:ClientRegId>"
        + regId
        + "</oref:ClientRegId><oref:FullName>ООО \"ТД \"Вина &amp; Коньяки\"</oref:FullName>"
          "<oref:ShortName>ТД Вина</oref:ShortName><oref:address><oref:Country>643</oref:Country>"
          "<oref:RegionCode>77</oref:RegionCode><oref:description>Россия, 115114, Москва г, "
          "Дербеневская наб, д. 11</oref:description></oref:address></oref:UL></wb:"
        + element + ">\n";
}

// A version-3 waybill as UTF-8 bytes. The lines differ only in the number n worked into their
// identity, name and form ids; product code, producer and the two marks are the same in each.
QByteArray waybill(int positions)
{
    QByteArray xml
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<ns:Documents Version=\"1.0\" xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
          "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\" "
          "xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef_v2\" "
          "xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef_v2\" "
          "xmlns:wb=\"http://fsrar.ru/WEGAIS/TTNSingle_v3\">\n"
          "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>\n"
          "<ns:Document><ns:WayBill_v3><wb:Identity>bench-1</wb:Identity><wb:Header>"
          "<wb:NUMBER>ТН-1</wb:NUMBER><wb:Date>2019-03-14</wb:Date>"
          "<wb:ShippingDate>2019-03-15</wb:ShippingDate><wb:Type>WBInvoiceFromMe</wb:Type>\n";
    // Shipper and consignee differ only in element name and registration id; the consignee's id is
    // also the one given as the document's owner.
    xml += organisation("Shipper", "020000265227");
    xml += organisation("Consignee", "030000194005");
    xml += "</wb:Header><wb:Content>\n";
    // Lines are numbered from 1 because report() expects the last line's identity to equal the
    // number of lines: waybill(20) has to end with identity 20.
    for (int i = 1; i <= positions; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<wb:Position><wb:Identity>" + n
            + "</wb:Identity><wb:Product><pref:Type>АП</pref:Type>"
              "<pref:FullName>Водка \"Пять озёр\" "
            + n
            + "</pref:FullName><pref:AlcCode>0150320000003476153</pref:AlcCode>"
              "<pref:Capacity>0.7000</pref:Capacity><pref:UnitType>Packed</pref:UnitType>"
              "<pref:AlcVolume>40.000</pref:AlcVolume><pref:ProductVCode>200</pref:ProductVCode>"
              "<pref:Producer><oref:UL><oref:INN>5504097128</oref:INN><oref:KPP>550401001</"
              "oref:KPP>"
              "<oref:ClientRegId>010000000114</oref:ClientRegId><oref:FullName>ООО "
              "\"Омсквинпром\"</oref:FullName><oref:address><oref:Country>643</oref:Country>"
              "<oref:RegionCode>55</oref:RegionCode><oref:description>РОССИЯ,644024,ОМСК Г"
              "</oref:description></oref:address></oref:UL></pref:Producer></wb:Product>"
              "<wb:Quantity>6</wb:Quantity><wb:Price>354.90</wb:Price>"
              "<wb:FARegId>FA00000001111"
            + n + "</wb:FARegId><wb:InformF2><ce:F2RegId>FB-00000123456" + n
            + "</ce:F2RegId><ce:MarkInfo><ce:boxpos><ce:amclist>"
              "<ce:amc>"
            + mark + "0001</ce:amc><ce:amc>" + mark
            + "0002</ce:amc></ce:amclist></ce:boxpos></ce:MarkInfo></wb:InformF2>"
              "</wb:Position>\n";
    }
    xml += "</wb:Content></ns:WayBill_v3></ns:Document></ns:Documents>\n";
    return xml;
}

// A version-2 waybill of that many lines, each with that many mark ranges
// named 1, 2, ... (so that most name another line), and its mark block
// nested `depth` deep.
QByteArray waybillWithRanges(int positions, int ranges, int depth = 1)
{
    QByteArray xml
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<ns:Documents Version=\"1.0\" xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
          "xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef_v2\" "
          "xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef_v2\" "
          "xmlns:wb=\"http://fsrar.ru/WEGAIS/TTNSingle_v2\">\n"
          "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>\n"
          "<ns:Document><ns:WayBill_v2><wb:Identity>bench-2</wb:Identity><wb:Header>"
          "<wb:NUMBER>ТН-2</wb:NUMBER><wb:Date>2019-03-14</wb:Date>"
          "<wb:ShippingDate>2019-03-15</wb:ShippingDate><wb:Type>WBInvoiceFromMe</wb:Type>\n";
    xml += organisation("Shipper", "020000265227");
    xml += organisation("Consignee", "030000194005");
    xml += "</wb:Header><wb:Content>\n";
    // Numbered from 1 for the same check in report() as in waybill().
    for (int i = 1; i <= positions; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<wb:Position><wb:Identity>" + n + "</wb:Identity><wb:Product><pref:FullName>Водка "
            + n
            + "</pref:FullName><pref:AlcCode>0150320000003476153</pref:AlcCode>"
              "<pref:Capacity>0.7000</pref:Capacity></wb:Product>"
              "<wb:Quantity>6</wb:Quantity><wb:Price>354.90</wb:Price>"
              "<wb:InformF1><pref:RegId>FA-"
            + n + "</pref:RegId></wb:InformF1><wb:InformF2><pref:InformF2Item><pref:F2RegId>FB-" + n
            + "</pref:F2RegId>";
        // Only the opening tags are repeated; the type and the ranges stand once, inside the
        // innermost block. With the default depth of 1 this is an ordinary single block.
        for (int d = 0; d < depth; ++d)
            xml += "<pref:MarkInfo>";
        xml += "<pref:Type>001</pref:Type><pref:Ranges>";
        // A range's Identity has the same local name as the line's own and differs only in its
        // prefix. Were it taken for the line's, the last of 1,000 lines with 20 ranges would end
        // up as 20 instead of 1000, and report() would notice.
        for (int r = 1; r <= ranges; ++r) {
            const QByteArray k = QByteArray::number(r);
            xml += "<pref:Range><pref:Identity>" + k
                + "</pref:Identity><pref:Rank>100</pref:Rank><pref:Start>" + k
                + "</pref:Start><pref:Last>" + k + "</pref:Last></pref:Range>";
        }
        xml += "</pref:Ranges>";
        // As many closing tags as were opened above, or the document would not be well formed.
        for (int d = 0; d < depth; ++d)
            xml += "</pref:MarkInfo>";
        xml += "</pref:InformF2Item></wb:InformF2></wb:Position>\n";
    }
    xml += "</wb:Content></ns:WayBill_v2></ns:Document></ns:Documents>\n";
    return xml;
}

// A consignee's act of the third version with that many lines, each with
// that many marks.
QByteArray actWithMarks(int positions, int marks)
{
    QByteArray xml
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<ns:Documents Version=\"1.0\" xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
          "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\" "
          "xmlns:wa=\"http://fsrar.ru/WEGAIS/ActTTNSingle_v3\">\n"
          "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>\n"
          "<ns:Document><ns:WayBillAct_v3><wa:Identity>act-3</wa:Identity><wa:Header>"
          "<wa:IsAccept>Differences</wa:IsAccept><wa:ACTNUMBER>1</wa:ACTNUMBER>"
          "<wa:ActDate>2019-03-16</wa:ActDate><wa:WBRegId>TTN-0000000119</wa:WBRegId>"
          "</wa:Header><wa:Content>\n";
    for (int i = 1; i <= positions; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The quantity stays 1 however many marks follow, so only the mark list grows with the
        // second argument.
        xml += "<wa:Position><wa:Identity>" + n + "</wa:Identity><wa:InformF2RegId>FB-" + n
            + "</wa:InformF2RegId><wa:RealQuantity>1</wa:RealQuantity><wa:MarkInfo>";
        // Padding gives at least four digits and cuts nothing off: mark 7 ends in 0007, mark
        // 199999 in all six digits. Marks are therefore distinct within a line, but every line
        // repeats the same set.
        for (int m = 0; m < marks; ++m)
            xml += "<ce:amc>" + QByteArray(mark) + QByteArray::number(m).rightJustified(4, '0')
                + "</ce:amc>";
        xml += "</wa:MarkInfo></wa:Position>\n";
    }
    xml += "</wa:Content></ns:WayBillAct_v3></ns:Document></ns:Documents>\n";
    return xml;
}

// Every token, and the text of every element taken out as a string of its
// own, as a reader of the values must.
int scan(const QByteArray &xml)
{
    // The baseline for both reports: it walks the same bytes with the same parser but builds no
    // records, so the ratio shows what the record code adds.
    QXmlStreamReader reader(xml);
    int tokens = 0;
    QString value;
    while (!reader.atEnd()) {
        // Whitespace between elements counts as a token but is not copied out. toString() makes a
        // string of its own, the cost a reader of values has to pay as well.
        if (reader.readNext() == QXmlStreamReader::Characters && !reader.isWhitespace())
            value = reader.text().toString();
        ++tokens;
    }
    // The result is -1 for a document that is malformed or has no text but whitespace. Testing the
    // value here also puts the copied strings to use.
    return reader.hasError() || value.isNull() ? -1 : tokens;
}

// Times one set of waybills and prints the figures. The expected count is only printed beside the
// count read, for comparison by eye. Any version other than 3 is read as version 2.
void report(const char *what, const QList<QByteArray> &documents, int expectedPositions,
            int version = 3)
{
    qint64 bytes = 0;
    for (const QByteArray &d : documents)
        bytes += d.size();

    // Declared outside the timed work so that the count outlives it, and reset inside, as
    // otherwise the repeated runs would add up: 1,000 positions would show as 5,000 after five.
    int checked = 0;
    const double read = bestOf(5, [&] {
        checked = 0;
        for (const QByteArray &d : documents) {
            // A stream reader is used up by one pass, so every document needs a fresh one in every
            // run.
            QXmlStreamReader reader(d);
            const WaybillItem read
                = version == 3 ? WaybillItem::fromXml_v3(reader) : WaybillItem::fromXml_v2(reader);
            checked += read.positions.size();
            // Each line keeps its own identity, whatever its ranges name.
            if (!read.positions.isEmpty()
                && read.positions.last().identity != QString::number(read.positions.size()))
                checked = -1;
        }
    });
    int tokens = 0;
    // Timed over the same documents with the same number of runs as the record reader, which makes
    // the two best times comparable.
    const double bare = bestOf(5, [&] {
        tokens = 0;
        for (const QByteArray &d : documents)
            tokens += scan(d);
    });

    std::printf("%s: %.1f MiB, %d positions read (expected %d), %d tokens\n", what,
                bytes / 1048576.0, checked, expectedPositions, tokens);
    std::printf("  WaybillItem::fromXml_v%d     %9.2f ms\n", version, read);
    std::printf("  bare QXmlStreamReader scan  %9.2f ms\n", bare);
    // A baseline of zero prints a ratio of 0.0 instead of dividing by it.
    std::printf("  ratio                       %9.2f (aim at most 1.2)\n",
                bare > 0 ? read / bare : 0.0);
}

// The counterpart of report() for a single act. It counts marks rather than lines, since the marks
// make up the bulk of these documents.
void reportAct(const char *what, const QByteArray &document, int expectedMarks)
{
    int marks = 0;
    const double read = bestOf(5, [&] {
        // Building the act and adding up its mark lists both fall within the measured time; the
        // adding takes one step a line.
        QXmlStreamReader reader(document);
        const ActItem act = ActItem::fromXml_v3(reader);
        marks = 0;
        for (const ActPositionItem &position : act.positions)
            marks += position.marks.size();
    });
    int tokens = 0;
    const double bare = bestOf(5, [&] { tokens = scan(document); });
    std::printf("%s: %.1f MiB, %d marks read (expected %d), %d tokens\n", what,
                document.size() / 1048576.0, marks, expectedMarks, tokens);
    std::printf("  ActItem::fromXml_v3         %9.2f ms\n", read);
    std::printf("  bare QXmlStreamReader scan  %9.2f ms\n", bare);
    std::printf("  ratio                       %9.2f (aim at most 1.2)\n",
                bare > 0 ? read / bare : 0.0);
}

} // namespace

int main()
{
    report("one waybill of 1,000 positions", {waybill(1000)}, 1000);

    QList<QByteArray> many;
    const QByteArray twenty = waybill(20);
    // Appending the array itself would share one buffer a thousand times over, and the runs would
    // keep reading the same few cached bytes. Building from pointer and size forces a deep copy.
    for (int i = 0; i < 1000; ++i)
        many << QByteArray(twenty.constData(), twenty.size()); // separate buffers
    // 1,000 documents of 20 lines make the 20,000 positions expected.
    report("1,000 waybills of 20 positions", many, 20000);

    // The version has to be passed for these documents, as the default is 3. The expected count is
    // of lines, not ranges: 1,000 here and 1 in the next two cases.
    report("v2, 1,000 lines of 20 named mark ranges", {waybillWithRanges(1000, 20)}, 1000, 2);
    report("v2, one line of 200,000 named mark ranges", {waybillWithRanges(1, 200000)}, 1, 2);
    report("v2, one line, its mark block nested 10,000 deep", {waybillWithRanges(1, 10, 10000)}, 1,
           2);

    // Both acts are sized by their marks: 10,000 lines of 10 make 100,000, spread over many short
    // lists, while the second puts 200,000 into a single list.
    reportAct("act v3, 10,000 lines of 10 marks", actWithMarks(10000, 10), 100000);
    reportAct("act v3, one line of 200,000 marks", actWithMarks(1, 200000), 200000);
    return 0;
}
