// Packages into the image chain, resource files to send and the value files
// a package carries.
#include "LoadingTestSupport.h"

#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelPacket.h"
#include "platform/TextCodec.h"

#include <QDir>

using namespace loadingtest;
using kestrin::Texts;
using kestrin::ZipPacket;

namespace {

// The status line shows line breaks as blanks.
QString Flat(const QString& text)
{
    return kestrin::WithoutLineBreaks(text);
}

// Adds package builders to the loading fixture. Pack writes the program's own container through
// ZipPacket, InfoZip writes a real ZIP archive with the external tool, and both return the full
// path, so a test can hand either kind to PrepareBuffer or LoadSendFile.
class PackageTest : public LoadingFixture {
protected:
    // A firmware image at 0 that may carry chained blocks.
    QByteArray InnerHex()
    {
        QByteArray bytes = RandomBytes(0x200, 31);
        // This is the value that ResourcesNeedTheBootLoaderInAnImageAtZero treats as the boot
        // loader's signature. With it at 0x20, an image at 0 may be followed by chained blocks;
        // without it, a package with such blocks is refused.
        SetImageWord(bytes.data() + 0x20, 0x3AD0C4F2u);
        SetImageWord(bytes.data() + 0x28, 0x100);
        return HexImage(bytes);
    }
    QString Pack(const QString& name, const std::vector<std::pair<const char*, QByteArray>>& members)
    {
        // ZipPacket outlives the call, so it is emptied first; otherwise entries of an earlier
        // package would end up in this one.
        ZipPacket.Clear();
        for (const auto& [member, bytes] : members)
            EXPECT_TRUE(ZipPacket.AddFile(bytes.constData(), uint32_t(bytes.size()), member)) << member;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(ZipPacket.SaveToFile(Path(name)));
        return Path(name);
    }
    // Info-ZIP's zip, with a password and a comment when given.
    QString InfoZip(const QString& name, const QStringList& members, const QByteArray& password,
                    const QByteArray& comment = QByteArray())
    {
        // With -j zip stores bare file names, so members given with their full path still become
        // entries such as main.hex.
        QStringList args{"-q", "-j"};
        if (!password.isEmpty())
            args << "-P" << QString::fromLatin1(password);
        // Tests isNull, not isEmpty: a comment that is empty but not null still passes -z. With -z
        // zip reads the archive comment from its standard input, which is why the comment goes to
        // RunTool as well.
        if (!comment.isNull())
            args << "-z";
        // The tool runs in the fixture's folder, so plain names are enough here for the archive
        // and its members.
        args << name << members;
        const ToolRun r = RunTool("zip", args, dir.path(), comment);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return Path(name);
    }
    int Chain()
    {
        // Counts the blocks chained behind the inner image. Index 1 is the first of them, so a
        // package with nothing but an inner image gives 0. The loop stops at the first index that
        // yields no buffer.
        int n = 0;
        while (run.GetBuffer(n + 1))
            ++n;
        return n;
    }
    // Called once to build a package and again to check the result, so it depends on RandomBytes
    // giving the same bytes for the same arguments.
    static QByteArray Resources() { return RandomBytes(777, 32); }
};

TEST_F(PackageTest, PackLoadsInThreePasses)
{
    const QByteArray boot = HexImage(RandomBytes(16, 33), 0xA0100000u);
    const QByteArray outer = HexImage(RandomBytes(16, 34), 0xA0200000u);
    QByteArray firmware = InnerHex();
    // Cuts the end record off the inner image and appends the outer one, which brings its own. One
    // hex file then holds both areas; an end record left in the middle would finish the file
    // before the outer part.
    firmware = firmware.left(firmware.size() - EndRecord().size()) + outer;
    // The entries stand in the order firmware, resources, boot loader, while the chain is expected
    // as boot loader, firmware, resources. The result therefore shows the order of the passes and
    // not that of the entries.
    const QString pkg = Pack("p.vzq", {{"VorelBase.hex", firmware},
                                       {"res.qlz", Resources()},
                                       {"bootloader.hex", boot},
                                       {"Description.txt", kestrin::toCp1251(QStringLiteral("Заметка\r\nline 2"))},
                                       {"values.par", "x"}});
    QString description, remark;
    ASSERT_TRUE(run.PrepareBuffer(pkg, &description, &remark));
    ASSERT_EQ(Chain(), 3);
    // Offset 14 is where a module header holds its address: 4 bytes of magic, 2 of the half word,
    // 4 of the data offset and 4 of the size come before it, as in the tables built further down.
    EXPECT_EQ(ImageWord(run.GetBuffer(1)->data.data + 14), 0xA0100000u) << "the boot loader first";
    EXPECT_EQ(ImageWord(run.GetBuffer(2)->data.data + 14), 0xA0200000u) << "then the firmware";
    const EPROM_BUFFER* res = run.GetBuffer(3);
    EXPECT_EQ(res->address, RESOURCES_ADDRESS) << "the resources last";
    // A resources block is a six byte header and the data: 777 + 6 = 783. The header starts with
    // the size as a 32-bit word, so the data is compared from offset 6 on.
    EXPECT_EQ(res->end, uint32_t(Resources().size() + 6));
    EXPECT_EQ(QByteArray(res->data.data + 6, Resources().size()), Resources());
    EXPECT_EQ(ImageWord(res->data.data), uint32_t(Resources().size()));
    EXPECT_EQ(remark, QStringLiteral("Заметка\r\nline 2"));
    QString described;
    ZipPacket.Describe(&described);
    EXPECT_EQ(description, described);
    EXPECT_TRUE(description.startsWith(Texts.Text(814)));

    // Without a wanted remark the description entry is not read.
    ASSERT_TRUE(run.PrepareBuffer(pkg, nullptr, nullptr));
    EXPECT_EQ(Chain(), 3);
}

// The resources of a PACK are a chained block like any other: an image that
// begins at 0 must then carry the navigator's boot loader (its signature),
// since that boot loader is what writes the chained blocks.
TEST_F(PackageTest, ResourcesNeedTheBootLoaderInAnImageAtZero)
{
    struct Row {
        const char* name;
        uint32_t base;
        bool signature;
        bool resources;
        bool loads;
    };
    // The rows differ only in base, signature and resources. Just one combination is refused: an
    // image at 0, without the signature, together with resources. Taking away any one of the three
    // conditions lets the package load.
    const Row rows[] = {
        {"at 0 with resources", 0, false, true, false},
        {"at 0 without resources", 0, false, false, true},
        {"boot loader at 0 with resources", 0, true, true, true},
        {"at 0x4000 with resources", 0x4000, false, true, true},
        {"at 0x4000 without resources", 0x4000, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray image = RandomBytes(0x200, 35);
        // The word is written in the rows without a signature too, so the random bytes can never
        // pass for one by chance.
        SetImageWord(image.data() + 0x20, row.signature ? 0x3AD0C4F2u : 0u);
        SetImageWord(image.data() + 0x28, 0);
        std::vector<std::pair<const char*, QByteArray>> members{{"VorelBase.hex", HexImage(image, row.base)}};
        if (row.resources)
            members.emplace_back("res.qlz", Resources());
        EXPECT_EQ(run.PrepareBuffer(Pack("p.vzq", members), nullptr, nullptr), row.loads);
        if (row.loads) {
            // The resources are the only thing here that can be chained, so the count is 1 with
            // them and 0 without.
            EXPECT_EQ(Chain(), row.resources ? 1 : 0);
        }
    }
    // Checked once after the loop, so it covers the refused row and the loading ones together.
    EXPECT_TRUE(TakeStatus().isEmpty()) << "refused without a message of its own";
}

TEST_F(PackageTest, PackEntryThatFailsIsSkipped)
{
    // The broken entry comes first, so the load must go on after a failure and not just keep what
    // it had before it.
    const QString pkg = Pack("p.vzq", {{"broken.hex", "not hex"}, {"VorelBase.hex", InnerHex()}});
    ASSERT_TRUE(run.PrepareBuffer(pkg, nullptr, nullptr));
    EXPECT_TRUE(run.mainImage.HoldsData());
    const QString nothing = Pack("n.vzq", {{"broken.hex", "not hex"}, {"values.par", "x"}});
    EXPECT_FALSE(run.PrepareBuffer(nothing, nullptr, nullptr)) << "no loadable firmware entry";
}

// What one package loads is bounded: a PACK entry over the file limit is
// skipped as a too large ZIP entry is, and entries that together build more
// than one file may hold refuse the package in words.
TEST_F(PackageTest, WhatAPackageLoadsIsBounded)
{
    // A module table with one outer module of nearly 4 MB (zeros pack small).
    const auto table = [](uint32_t address, uint32_t padding) {
        // The header takes 4 + 2 + 4 + 4 + 4 + 2 = 20 bytes, which is also the data offset written
        // in it. With 0x400000 - 20 bytes of module the table without padding is exactly 0x400000
        // bytes long.
        const QByteArray module(0x400000 - 20, '\0');
        return Word(MODULE_TABLE_MAGIC) + Half(0x1234) + Word(20) + Word(uint32_t(module.size())) + Word(address)
            + Half(CalcCrc16(module.constData(), uint32_t(module.size()))) + module + QByteArray(int(padding), '\0');
    };
    // The padding brings the entry to 10000001 bytes, one more than 10000000. The module inside is
    // well formed, so only the size can be the reason for skipping it.
    const QByteArray big = table(0xA0000000u, 10000001 - 0x400000);
    ASSERT_GT(big.size(), 10000000);
    ASSERT_TRUE(run.PrepareBuffer(Pack("big.vzq", {{"VorelBase.hex", InnerHex()}, {"big.bin", big}}), nullptr, nullptr));
    EXPECT_EQ(Chain(), 0) << "the entry over the limit is skipped";
    const QByteArray resources(10000001, 'r');
    const QString bigResources = Pack("res.vzq", {{"VorelBase.hex", InnerHex()}, {"res.qlz", resources}});
    ASSERT_TRUE(run.PrepareBuffer(bigResources, nullptr, nullptr));
    EXPECT_EQ(Chain(), 0) << "so is a resources entry over it";
    QByteArray sent;
    // Drops the texts of the loads above, so that the list compared below holds only what
    // LoadSendFile reports. Loading skips the large resources entry and goes on, but sending it
    // has nothing else to offer and must fail with a text.
    TakeStatus();
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(sent, bigResources, true));
    EXPECT_EQ(TakeStatus(), QStringList{Flat(Texts.Format(445, bigResources, 10000001u))});

    // Three entries of 4 MB each: 12 MB of blocks.
    const QString many = Pack("many.vzq", {{"a.bin", table(0xA0000000u, 0)},
                                           {"b.bin", table(0xA0400000u, 0)},
                                           {"c.bin", table(0xA0800000u, 0)}});
    TakeStatus();
    // Each entry alone is within the limit, and the addresses lie 0x400000 apart so the modules do
    // not overlap. Two modules make 8388568 bytes, the third brings 12582852, so the refusal can
    // only come from the sum.
    EXPECT_FALSE(run.PrepareBuffer(many, nullptr, nullptr));
    const QStringList status = TakeStatus();
    ASSERT_EQ(status.size(), 1);
    // The size in the message is not fixed by this test. The expected text is formatted with 0 in
    // its place, and only the part before the first bracket is compared.
    EXPECT_TRUE(status[0].startsWith(Flat(Texts.Format(15, many, 0u)).section('(', 0, 0))) << status[0].toStdString();
    EXPECT_LE(Chain(), 2);
}

// A firmware entry that fails part way (valid records, then no end record)
// leaves nothing of itself in the image, in a PACK and in a ZIP package.
TEST_F(PackageTest, EntryThatFailsPartWayLeavesNothingBehind)
{
    QByteArray second;
    // 128 records of 16 bytes fill 0x4000 to 0x47FF, well apart from the 0x200 bytes of main.hex,
    // so anything left behind can be told from the good entry.
    for (int at = 0; at < 0x800; at += 16)
        second += HexRecord(0, uint16_t(0x4000 + at), RandomBytes(16, uint32_t(at)));
    second += UpperRecord(0xA000) + HexRecord(0, 0, RandomBytes(16, 40)); // an outer module, then the end is missing
    WriteFile(Path("main.hex"), InnerHex());
    WriteFile(Path("second.hex"), second);
    const QString pack = Pack("p.vzq", {{"main.hex", InnerHex()}, {"second.hex", second}});
    const QString zip = InfoZip("p.zip", {Path("main.hex"), Path("second.hex")}, {});
    for (const QString& package : {pack, zip}) {
        SCOPED_TRACE(package.toStdString());
        ASSERT_TRUE(run.PrepareBuffer(package, nullptr, nullptr));
        // The bounds must be those of main.hex alone. The end is one past the last byte, so 0x200
        // bytes at 0 give 0x200; a leftover of the second entry would push it to 0x4800.
        EXPECT_EQ(run.mainImage.start, 0u);
        EXPECT_EQ(run.mainImage.end, 0x200u);
        EXPECT_EQ(QByteArray(run.mainImage.data.data + 0x4000, 0x800), QByteArray(0x800, '\xff'));
        EXPECT_EQ(Chain(), 0);
    }
}

// The navigator's own boot loader writes inner modules into the sectors it
// erased behind the inner image: a module in front of them is refused.
TEST_F(PackageTest, InnerModulesLieBehindTheInnerImage)
{
    struct Row {
        uint32_t innerSize;
        uint32_t moduleAddress;
        // The limit is not simply the end of the image: a module at 0x1000 is refused although the
        // image ends at 0x200. With 0x4800 bytes of image, 0x4000 would fall inside it, while
        // 0x5000 is accepted.
        bool loads;
    } rows[] = {{0x200, 0x4000, true}, {0x200, 0x1000, false}, {0x4800, 0x4000, false}, {0x4800, 0x5000, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moduleAddress);
        QByteArray inner = RandomBytes(int(row.innerSize), 33);
        // With the signature in place the chained module is allowed as such, so a refusal here can
        // only be due to its address.
        SetImageWord(inner.data() + 0x20, 0x3AD0C4F2u);
        SetImageWord(inner.data() + 0x28, 0x100);
        const QByteArray module = RandomBytes(300, 34);
        const QByteArray table = Word(MODULE_TABLE_MAGIC) + Half(0x1234) + Word(20) + Word(uint32_t(module.size()))
            + Word(row.moduleAddress) + Half(CalcCrc16(module.constData(), uint32_t(module.size()))) + module;
        const QString pkg = Pack("m.vzq", {{"main.hex", HexImage(inner)}, {"app.bin", table}});
        TakeStatus();
        EXPECT_EQ(run.PrepareBuffer(pkg, nullptr, nullptr), row.loads);
        EXPECT_EQ(TakeStatus(), row.loads ? QStringList{} : QStringList{Texts.Text(437)});
    }
}

TEST_F(PackageTest, SingleFileDescription)
{
    QString description, remark;
    // The extension is in capitals on purpose: the file must still be taken as hex.
    ASSERT_TRUE(run.PrepareBuffer(Write("fw.HEX", InnerHex()), &description, &remark));
    EXPECT_EQ(description, Texts.Text(815));
    EXPECT_EQ(remark, QStringLiteral("File has hex format"));
    EXPECT_FALSE(run.PrepareBuffer(Path("missing.hex"), &description, &remark));
    EXPECT_TRUE(BoxTexts().isEmpty() && TakeStatus().isEmpty()) << "a file that cannot be read fails quietly";
}

TEST_F(PackageTest, InfoZipPackagesLoad)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    Write("fw.hex", InnerHex());
    Write("res.qlz", Resources());
    const QByteArray comment = kestrin::toCp1251(QStringLiteral("Прошивка для Q82"));
    // No SetPassword call comes before this load, so the archive has to be encrypted with the
    // password the fixture already has in force.
    const QString pkg = InfoZip("pkg.zip", {"fw.hex", "res.qlz"}, "pa$$word", comment);
    QString description, remark;
    ASSERT_TRUE(run.PrepareBuffer(pkg, &description, &remark));
    EXPECT_TRUE(run.mainImage.HoldsData());
    EXPECT_EQ(Chain(), 0) << "ZIP packages add no resources block";
    // The description is text 814 followed by the kinds of entries found, joined by commas. The
    // archive with only fw.hex below gives 807 alone, so 808 stands for the resources entry.
    EXPECT_EQ(description, Texts.Text(814) + " " + Texts.Text(807) + ", " + Texts.Text(808));
    EXPECT_EQ(remark, QStringLiteral("Прошивка для Q82"));

    const QString plain = InfoZip("plain.zip", {"fw.hex"}, "");
    SetPassword("");
    ASSERT_TRUE(run.PrepareBuffer(plain, &description, &remark)) << "an unencrypted package needs no password";
    EXPECT_EQ(description, Texts.Text(814) + " " + Texts.Text(807));
    // The variable still holds the comment of the first archive, so this also checks that a
    // package without one clears it.
    EXPECT_EQ(remark, QString());
}

TEST_F(PackageTest, ZipOfBfiEntriesLoadsNothing)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    Write("fw.bfi", RandomBytes(100, 35));
    // The password is the one that works in InfoZipPackagesLoad, so the refusal is not a matter of
    // decryption.
    EXPECT_FALSE(run.PrepareBuffer(InfoZip("bfi.zip", {"fw.bfi"}, "pa$$word"), nullptr, nullptr));
}

TEST_F(PackageTest, WrongOrMissingPasswordFailsWithAStatusText)
{
    Write("fw.hex", InnerHex());
    // The archive is written by the program's own Zip object, so this test needs no external tool.
    // The entry must be added between Create and Commit.
    ASSERT_TRUE(Zip.Create(Path("pkg.zip")));
    ASSERT_TRUE(Zip.AddFile(Path("fw.hex")));
    ASSERT_TRUE(Zip.Commit()) << Zip.ErrorString().toStdString();
    // Loading once with the password in force shows that the archive is good; the failures below
    // then come from the password alone.
    ASSERT_TRUE(run.PrepareBuffer(Path("pkg.zip"), nullptr, nullptr));

    SetPassword("");
    TakeStatus();
    EXPECT_FALSE(run.PrepareBuffer(Path("pkg.zip"), nullptr, nullptr));
    EXPECT_EQ(TakeStatus().size(), 1);
    // Traditional encryption lets about one wrong password in 256 past its
    // check byte: then the CRC fails. Neither may leave data behind.
    for (int i = 0; i < 600; ++i) {
        SetPassword(QStringLiteral("wrong%1").arg(i));
        ASSERT_FALSE(run.PrepareBuffer(Path("pkg.zip"), nullptr, nullptr)) << i;
        ASSERT_FALSE(run.mainImage.HoldsData()) << i;
        // A load that got as far as the CRC may already have built something, so the chain is
        // checked as well as the inner image. The single status text shows that the failure is
        // reported once and not per stage.
        ASSERT_EQ(run.mainImage.next, nullptr) << i;
        ASSERT_EQ(TakeStatus().size(), 1) << i;
    }
}

TEST_F(PackageTest, LoadSendFile)
{
    QByteArray buffer;
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, QString(), false));

    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Write("a.txt", "hello"), false));
    EXPECT_EQ(buffer, QByteArray("hello"));
    // The buffer still holds the text of the previous file. An empty file counts as success and
    // must leave the buffer empty.
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Write("empty.txt", ""), false));
    EXPECT_TRUE(buffer.isEmpty());

    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Write("r.qlz", "123456789"), true));
    // The header is the size 9 with its low byte first, then 4b37, the known CRC-16/MODBUS check
    // value of the digits 1 to 9, here with its high byte first.
    EXPECT_EQ(buffer.toHex(), QByteArray("090000004b37") + QByteArray("123456789").toHex());
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Path("empty.txt"), true)) << "an empty resource file";
    // With no data the size is 0 and the checksum keeps its start value ffff, so an empty resource
    // file still gives a six byte header.
    EXPECT_EQ(buffer.toHex(), QByteArray("00000000ffff"));

    const QString pkg = Pack("p.vzq", {{"VorelBase.hex", InnerHex()}, {"res.qlz", Resources()}});
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, pkg, true));
    EXPECT_EQ(buffer.size(), Resources().size() + 6);
    EXPECT_EQ(buffer.mid(6), Resources());
    // The last argument decides: with true the resources are taken out of the package and given a
    // header, with false the same package is sent byte for byte.
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, pkg, false)) << "not a resource file: the file itself";
    EXPECT_EQ(buffer, ReadAll(pkg));

    TakeStatus();
    struct Row {
        const char* name;
        QString file;
        bool resource;
        QString text;
    } rows[] = {
        {"missing", Path("missing.bin"), false, Texts.Format(440, Texts.Text(441), Path("missing.bin"))},
        {"a folder", dir.path(), false, Texts.Format(440, Texts.Text(441), dir.path())},
        {"package without resources", Pack("nores.vzq", {{"VorelBase.hex", InnerHex()}}), true,
         kestrin::CQuickZipPacket::ErrorText(kestrin::QZP_NOT_FOUND)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, row.file, row.resource));
        const QStringList got = TakeStatus();
        ASSERT_EQ(got.size(), 1);
        // Only the start of the message is compared, so whatever the program adds after it does
        // not matter here.
        EXPECT_TRUE(got[0].startsWith(row.text)) << got[0].toStdString();
    }
    QFile big(Path("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing the data; one byte over MAX_IMAGE_FILE is
    // enough to be refused.
    ASSERT_TRUE(big.resize(MAX_IMAGE_FILE + 1));
    big.close();
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Path("big.bin"), false));
    EXPECT_EQ(TakeStatus(), QStringList{Flat(Texts.Format(446, Path("big.bin"), unsigned(MAX_IMAGE_FILE + 1)))});
    // No sending operation is running in this test, so the errors above must have gone to the
    // status line and none to a box. The test with the running operation below covers the other
    // way.
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(PackageTest, ZipResourcesToSend)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    QByteArray buffer;
    Write("res.qlz", Resources());
    Write("fw.hex", InnerHex());
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(buffer, InfoZip("r.zip", {"fw.hex", "res.qlz"}, "pa$$word"), true));
    EXPECT_EQ(buffer.mid(6), Resources());

    TakeStatus();
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, InfoZip("nores.zip", {"fw.hex"}, "pa$$word"), true));
    EXPECT_EQ(TakeStatus(), QStringList{Flat(Texts.Format(444, Path("nores.zip")))});
    Write("not.zip", "neither container nor archive");
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Path("not.zip"), true));
    const QStringList got = TakeStatus();
    ASSERT_EQ(got.size(), 1);
    // The line break after text 14 is part of the comparison and shows up as a blank through Flat,
    // so a reason is expected to follow it.
    EXPECT_TRUE(got[0].startsWith(Flat(Texts.Format(14, Path("not.zip")) + "\n")));
}

TEST_F(PackageTest, SendErrorsAreBoxesWhileResourceSendingRuns)
{
    TData data(QStringList{Path("kestrin")});
    // Stopped so that its handler cannot run while the test sets the operation state by hand.
    data.CheckErrorsTimer.stop();
    data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    QByteArray buffer;
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Path("missing.bin"), false));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].caption, Texts.Text(6));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(kestrin::MB_ICONERROR));
    EXPECT_TRUE(responder.boxes[0].text.startsWith(Texts.Format(440, Texts.Text(441), Path("missing.bin"))));
    data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_DONE);
    TakeStatus();
    // The same failing call after the operation is done: the number of boxes stays at 1 and the
    // text goes to the status line instead.
    EXPECT_FALSE(FILE_SEND_CONTEXT::LoadSendFile(buffer, Path("missing.bin"), false));
    EXPECT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(TakeStatus().size(), 1);
}

TEST_F(PackageTest, ParametersFilesGoToAFolderOfTheirOwn)
{
    const QString programFolder = QDir::currentPath();
    const QStringList before = QDir(programFolder).entryList(QDir::Files);
    run.fileName = Pack("p.vzq", {{"VorelBase.hex", InnerHex()},
                                  {"../../evil.par", "one"},
                                  {"sub/evil.par", "two"},
                                  {"conf1.conf", "three"},
                                  {"EVIL.par", "four"}});
    run.paramsFiles = "old";
    // Three .par files and one .conf file make 4; the firmware entry is not counted. The old value
    // of paramsFiles has to be replaced, since the list below holds exactly three names.
    ASSERT_EQ(run.ExtractParametersFiles(), 4);
    const QStringList params = run.paramsFiles.split('\n');
    ASSERT_EQ(params.size(), 3);
    const QString folder = ParametersFilesFolder();
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_EQ(params[0], folder + "evil.par");
    // Folders in entry names are dropped, so all three entries would end as evil.par. The later
    // ones get a number: the second becomes evil (2).par, and the third keeps its capitals as EVIL
    // (3).par.
    EXPECT_EQ(params[1], folder + "evil (2).par");
    EXPECT_EQ(params[2], folder + "EVIL (3).par") << "names differing in case only are kept apart";
    EXPECT_EQ(ReadAll(params[0]), QByteArray("one"));
    EXPECT_EQ(ReadAll(params[1]), QByteArray("two"));
    EXPECT_EQ(run.confFiles, folder + "conf1.conf");
    EXPECT_EQ(ReadAll(run.confFiles), QByteArray("three"));
    EXPECT_EQ(QDir(programFolder).entryList(QDir::Files), before) << "nothing written beside the program";

    // A second extraction of the same package gets fresh names, so files
    // handed out before stay as they were.
    ASSERT_EQ(run.ExtractParametersFiles(), 4);
    EXPECT_EQ(ReadAll(params[0]), QByteArray("one"));

    run.fileName = Write("x.zip", "not a container");
    TakeStatus();
    // A file that is no container and, below, one that does not exist both count as having no
    // parameters files: the result is 0 and the status line stays empty.
    EXPECT_EQ(run.ExtractParametersFiles(), 0);
    EXPECT_TRUE(TakeStatus().isEmpty());
    run.fileName = Path("missing.vzq");
    EXPECT_EQ(run.ExtractParametersFiles(), 0);
    EXPECT_TRUE(TakeStatus().isEmpty());
}

} // namespace
