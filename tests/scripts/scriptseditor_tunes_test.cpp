/*
 * Drives the controls that a template builds for a station node and checks what they refuse, show
 * and store. A test writes a small project, opens it, acts on the widgets as a user would, then
 * saves. Results are read in two places: the message boxes recorded by the responder and the
 * attributes held by the document node. Control names start with t_, while the stored attributes
 * have names of their own, so t_sound ends up in sound. Tests that loop over cases drop the form
 * and clear the shared document before the next pass.
 */
#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "scripts/ScriptBaseItem.h"
#include "scripts/ScriptParameter.h"
#include "scripts/ScriptTmplItem.h"
#include "scripts/ui/ScriptAttributePanel.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

using namespace kestrin;
using namespace kestrin::test;

// A station node edited by its template's controls: a text, a wave edit,
// a text-file edit and two radio buttons on the presence of a and b.
class TunesTest : public EditorTest {
public:
    void SetUp() override
    {
        EditorTest::SetUp();
        // QFile::copy refuses to overwrite, so a template already there has to go first or the
        // tests would run against it.
        QFile::remove(host.folder + "AutoInformer.stmp");
        QFile::copy(DataPath("AutoInformer_tunes.stmp"), host.folder + "AutoInformer.stmp");
    }
    // The attributes are pasted into the tag as they stand, so they must be in route syntax:
    // name=value pairs parted by blanks. It returns void because the ASSERT macros need that.
    void Open(const QByteArray& attributes)
    {
        MakeProject("<eventlist>\r\n\t<name>main</name>\r\n\t<station " + attributes + "></station>\r\n</eventlist>\r\n");
        OpenProject();
        station = FirstWithText(form->EventlistTree, "Station");
        ASSERT_TRUE(station);
        ASSERT_TRUE(form->SelectEventNode(station));
        ASSERT_TRUE(form->Panels().EditorsPanel());
        // Boxes raised while opening must not count in the numbers the tests expect.
        responder.boxes.clear();
    }
    QLineEdit* Edit(const char* name) const
    {
        return form->Panels().EditorsPanel()->findChild<QLineEdit*>(name);
    }
    // The buttons are actions owned by the line edit, so they are looked up through it. Null means
    // that either the edit or the action is absent.
    QAction* Button(const char* edit, const char* name) const
    {
        QLineEdit* e = Edit(edit);
        return e ? e->findChild<QAction*>(name) : nullptr;
    }
    // Typed by the user: the parameter is marked changed.
    void Type(const char* name, const QString& text)
    {
        QLineEdit* e = Edit(name);
        ASSERT_TRUE(e);
        e->setText(text);
        // setText does not emit textEdited, which Qt keeps for user input, so the signal is sent
        // by hand.
        emit e->textEdited(text);
    }
    // Looks only at the direct children of the station's template node. The station must be open
    // and bound to a template before the call; null means no child has that name.
    SCRIPT_PARAMETER* Parameter(const char* name) const
    {
        auto* t = static_cast<CScriptTmplItem*>(TScriptsEditorForm::DocumentNode(station)->GetTemplateNode());
        for (CScriptBaseItem* c = t->GetFirstChild(); c; c = c->GetNext())
            if (c->GetName() == name)
                return static_cast<CScriptTmplItem*>(c)->Parameter();
        return nullptr;
    }
    // The result of GetAttribute is dropped, so an empty value and an absent attribute look the
    // same here. A test that needs real absence asks FindAttribute for -1.
    QByteArray Value(const char* name) const
    {
        QByteArray value;
        TScriptsEditorForm::DocumentNode(station)->GetAttribute(name, value);
        return value;
    }
    // Belongs to the form's tree, so it is stale after form.reset() or a reload and has to be
    // looked up again.
    QTreeWidgetItem* station = nullptr;
};

// Having both attributes gives message 649, having neither gives 650, and either one alone passes.
TEST_F(TunesTest, RadioGroupWantsExactlyOneSelected)
{
    struct Case {
        const char* attributes;
        // Number of the expected message; 0 marks a valid node.
        short text;
    } cases[] = {
        {"a=1 b=1", 649},
        {"title=x", 650},
        {"a=1", 0},
        {"b=1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Open(c.attributes);
        // With true the check only returns its verdict; with false it also shows the message. Both
        // must agree.
        EXPECT_EQ(form->CheckNodeAttributes(true), c.text == 0);
        EXPECT_TRUE(responder.boxes.isEmpty()); // quiet
        EXPECT_EQ(form->CheckNodeAttributes(false), c.text == 0);
        if (c.text) {
            ASSERT_EQ(responder.boxes.size(), 1);
            EXPECT_EQ(responder.boxes[0].text, Texts.Text(c.text));
            EXPECT_EQ(responder.boxes[0].caption, Texts.Text(3));
        } else {
            EXPECT_TRUE(responder.boxes.isEmpty());
        }
        // Tree items lead to document nodes, so the form goes before the nodes are cleared. The
        // next Open then starts from an empty document.
        form.reset();
        ScriptDocument().Clear(false);
    }
}

// The click has to do two things at once: write b=1 and take a away. Leaving a behind would give
// the state that message 649 refuses.
TEST_F(TunesTest, RadioClickMovesThePresence)
{
    Open("a=1");
    auto* b = form->Panels().EditorsPanel()->findChild<QRadioButton*>("t_b");
    ASSERT_TRUE(b);
    b->click();
    ASSERT_TRUE(form->AttributesChanged());
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_EQ(Value("b"), "1");
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(station)->FindAttribute("a"), -1);
}

// A relative path counts from the edit's own folder, while one starting with /quavix is taken as a
// device path. For t_note, "../txt/notes.txt" climbs from txt to the project root and comes back,
// giving /quavix/txt/notes.txt. The size limit applies to the full device path, not the typed
// text: "sub/bell.wav" is 12 characters but becomes 25.
TEST_F(TunesTest, FileEditsTakeOnlyPathsInsideTheProjectThatFit)
{
    struct Case {
        const char* edit;
        QString text;
        short refusal;
        // Null for refused cases, where it is not read.
        const char* stored;
    } cases[] = {
        {"t_sound", "bell.wav", 0, "/quavix/wave/bell.wav"},
        {"t_sound", "/quavix/wave/sub/b.wav", 0, "/quavix/wave/sub/b.wav"},
        {"t_sound", "sub/bell.wav", 284, nullptr}, // 25 bytes as a device path, 24 fit
        {"t_sound", "../../../elsewhere.wav", 651, nullptr},
        {"t_note", "../../../etc/passwd", 651, nullptr},
        {"t_note", "../txt/notes.txt", 0, "/quavix/txt/notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Open("a=1");
        Type(c.edit, c.text);
        const bool ok = c.refusal == 0;
        EXPECT_EQ(form->CheckNodeAttributes(true), ok);
        EXPECT_TRUE(responder.boxes.isEmpty());
        EXPECT_EQ(form->CheckNodeAttributes(false), ok);
        if (!ok) {
            ASSERT_EQ(responder.boxes.size(), 1);
            EXPECT_EQ(responder.boxes[0].text, Texts.Text(c.refusal));
            // Here the caption is the control's parameter name, unlike the radio group's message,
            // which has the general caption 3.
            EXPECT_EQ(responder.boxes[0].caption, Parameter(c.edit)->GetName());
        }
        // A refused value never reaches the node.
        EXPECT_EQ(form->SaveNodeAttributes(), ok);
        // The third letter tells the edits apart: t_sound has 's' there and maps to sound, t_note
        // has 'n' and maps to note.
        const char* attribute = c.edit[2] == 's' ? "sound" : "note";
        EXPECT_EQ(Value(attribute), ok ? QByteArray(c.stored) : QByteArray());
        form.reset();
        ScriptDocument().Clear(false);
    }
}

TEST_F(TunesTest, PlayStopAndEditButtons)
{
    Open("a=1 sound=/quavix/wave/bell.wav note=/quavix/txt/notes.txt");
    ASSERT_TRUE(Button("t_sound", "PlayButton") && Button("t_sound", "StopButton") && Button("t_note", "EditButton"));
    // The stored device path is shown relative to the edit's folder. This shortening must not
    // count as a change, which the AttributesChanged check below confirms.
    EXPECT_EQ(Edit("t_sound")->text(), "bell.wav");
    EXPECT_EQ(Edit("t_note")->text(), "notes.txt");
    EXPECT_FALSE(form->AttributesChanged());

    // Play: a missing file, then a player that fails, then a good play.
    Button("t_sound", "PlayButton")->trigger();
    ASSERT_EQ(responder.boxes.size(), 1);
    // Only the text before the first placeholder is compared, so the inserted details do not
    // matter.
    EXPECT_TRUE(responder.boxes[0].text.startsWith(Texts.Text(643).section(u'%', 0, 0)));
    EXPECT_EQ(responder.boxes[0].caption, Texts.Text(3));
    // The missing file is caught before the player is called.
    EXPECT_TRUE(sound.played.isEmpty());
    Write(project + "/wave/bell.wav", "RIFF");
    sound.fail = true;
    Button("t_sound", "PlayButton")->trigger();
    // The second box comes from the failing player; the good play that follows must leave the
    // count at two.
    EXPECT_EQ(responder.boxes.size(), 2);
    sound.fail = false;
    Button("t_sound", "PlayButton")->trigger();
    EXPECT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(sound.played.value(sound.played.size() - 1), project + "/wave/bell.wav");
    // Compared with the count just before the click, so stops made by the earlier plays do not
    // matter.
    const int stops = sound.stops;
    Button("t_sound", "StopButton")->trigger();
    EXPECT_EQ(sound.stops, stops + 1);

    // Edit: a missing file asks; No creates nothing, Yes creates it empty.
    responder.boxes.clear();
    // The answer is queued before the click because the question comes up inside trigger().
    responder.Push(IDNO);
    Button("t_note", "EditButton")->trigger();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(644));
    EXPECT_FALSE(QFileInfo::exists(project + "/txt/notes.txt"));
    EXPECT_TRUE(opener.opened.isEmpty());
    responder.Push(IDYES);
    Button("t_note", "EditButton")->trigger();
    EXPECT_TRUE(QFileInfo::exists(project + "/txt/notes.txt"));
    EXPECT_EQ(opener.opened, QStringList{project + "/txt/notes.txt"});
    // An opener that fails is a system error.
    responder.boxes.clear();
    opener.fail = true;
    Button("t_note", "EditButton")->trigger();
    // The file exists by now, so no question is asked and the single box is the opener's failure.
    EXPECT_EQ(responder.boxes.size(), 1);
    opener.fail = false;
    // A file that cannot be made: 645.
    Write(project + "/txt/sub", "a file, not a folder");
    // txt/sub is a plain file, so nothing can be created beneath it even after the user says Yes.
    Type("t_note", "sub/new.txt");
    responder.boxes.clear();
    responder.Push(IDYES);
    Button("t_note", "EditButton")->trigger();
    // The first box is the question whether to create the file, the second the failure.
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_TRUE(responder.boxes[1].text.startsWith(Texts.Text(645).section(u'%', 0, 0)));
    EXPECT_EQ(responder.boxes[1].caption, Texts.Text(5));
    // Outside the project nothing is opened or made.
    Type("t_note", "../../../outside.txt");
    responder.boxes.clear();
    Button("t_note", "EditButton")->trigger();
    // No answer is queued: the path is refused before any question about creating it.
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(651));
    // The count includes the call that was made to fail; the file that could not be made and the
    // outside path add none.
    EXPECT_EQ(opener.opened.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/outside.txt"));
}

TEST_F(TunesTest, FileEditsTakeDropsOnlyFromTheFilesTree)
{
    Write(project + "/wave/bell.wav", "RIFF");
    Write(project + "/txt/notes.txt", "x");
    Open("a=1");
    // Yields null when the tree has no such file.
    auto file = [&](const QString& text) {
        return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    // These locals hide the fixture's sound player for the rest of the test.
    SCRIPT_PARAMETER* sound = Parameter("t_sound");
    SCRIPT_PARAMETER* note = Parameter("t_note");
    // The drag calls receive only the source tree, so the file being dragged is the one last
    // announced here. That is why the same call on t_sound passes for bell.wav and fails for
    // notes.txt.
    form->FilesTreeChanging(file("bell.wav"));
    EXPECT_TRUE(sound->OnDragOver(form->FilesTree));
    EXPECT_FALSE(sound->OnDragOver(form->EventlistTree));
    EXPECT_FALSE(sound->OnDragOver(nullptr));
    EXPECT_FALSE(note->OnDragOver(form->FilesTree));
    EXPECT_FALSE(sound->OnDragDrop(form->EventlistTree));
    // A refused drop leaves the edit untouched.
    EXPECT_TRUE(Edit("t_sound")->text().isEmpty());
    ASSERT_TRUE(sound->OnDragDrop(form->FilesTree));
    EXPECT_EQ(Edit("t_sound")->text(), "bell.wav");
    form->FilesTreeChanging(file("notes.txt"));
    EXPECT_FALSE(sound->OnDragOver(form->FilesTree));
    ASSERT_TRUE(note->OnDragDrop(form->FilesTree));
    EXPECT_EQ(Edit("t_note")->text(), "notes.txt");
    // The drops count as edits and are saved as device paths.
    ASSERT_TRUE(form->AttributesChanged());
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_EQ(Value("sound"), "/quavix/wave/bell.wav");
    EXPECT_EQ(Value("note"), "/quavix/txt/notes.txt");
}

TEST_F(TunesTest, TextEditsTakeOnlyWhatARouteHolds)
{
    // Stored text is cp1251, one byte a character: the two Cyrillic letters become DE E3 and the
    // euro sign 88. Characters without such a byte get their own message, while text that would
    // break the route syntax gets 647 with the attribute's name, title, not the control's.
    struct Case {
        QString text;
        QString message;
        QByteArray stored;
    } cases[] = {
        {QStringLiteral("Юг"), QString(), "\xDE\xE3"},
        {QStringLiteral("€"), QString(), "\x88"},
        {QStringLiteral("中"), NotCp1251Message(), QByteArray()},
        {QStringLiteral("a😀"), NotCp1251Message(), QByteArray()},
        {QStringLiteral("two words"), Texts.Format(647, "title"), QByteArray()},
        {QStringLiteral("a>b"), Texts.Format(647, "title"), QByteArray()},
        // Pasted: the reader would drop a value's leading control bytes.
        {QStringLiteral("\x02y"), Texts.Format(647, "title"), QByteArray()},
        {QStringLiteral("y\x02"), QString(), "y\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Open("a=1");
        Type("t_title", c.text);
        const bool ok = c.message.isEmpty();
        EXPECT_EQ(form->CheckNodeAttributes(true), ok);
        EXPECT_TRUE(responder.boxes.isEmpty());
        EXPECT_EQ(form->CheckNodeAttributes(false), ok);
        if (!ok) {
            ASSERT_EQ(responder.boxes.size(), 1);
            EXPECT_EQ(responder.boxes[0].text, c.message);
        }
        EXPECT_EQ(form->SaveNodeAttributes(), ok);
        EXPECT_EQ(Value("title"), c.stored);
        form.reset();
        ScriptDocument().Clear(false);
    }
}

// A combo box that takes typed text writes it as it stands: what would end
// the value early (a blank, ">") is refused by name, as an edit's text is,
// and what is taken reads back with the node's other values.
TEST_F(TunesTest, TypedComboTextTakesOnlyWhatARouteHolds)
{
    QByteArray stmp = ReadData("AutoInformer_tunes.stmp");
    // Inserts a mode attribute and its combo in front of t_title; the replacement ends with the
    // searched text, so t_title itself survives. The search depends on the fixture's exact
    // indentation: without a match there is no t_mode and the combo assertion below fails.
    stmp.replace("\t\t\t<t_title ", "\t\t\t<mode This_is_attribute=yes Required=no></mode>\r\n"
                                    "\t\t\t<t_mode This_is_tunes=yes Attribute_type=str Attribute_name=mode Attribute_size=20 "
                                    "Attribute_style=combo Free_editing_text=yes Attribute_value_list=a=Aa\\tb=Bb></t_mode>\r\n"
                                    "\t\t\t<t_title ");
    struct Case {
        QString typed;
        QString message; // empty: taken
        QByteArray stored;
    } cases[] = {
        {QStringLiteral("x>y"), Texts.Format(647, "mode"), QByteArray()},
        {QStringLiteral("two words"), Texts.Format(647, "mode"), QByteArray()},
        {QStringLiteral("tab\there"), Texts.Format(647, "mode"), QByteArray()},
        {QStringLiteral("中"), NotCp1251Message(), QByteArray()},
        {QStringLiteral("Centre-Airport"), QString(), "Centre-Airport"},
        {QStringLiteral("Юг"), QString(), "\xDE\xE3"},
        {QStringLiteral("ends/"), QString(), "ends/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Replaces the copy made by SetUp and has to be in place before Open builds the controls.
        Write(host.folder + "AutoInformer.stmp", stmp);
        Open("mode=a a=1 title=one");
        form->resize(1200, 700);
        form->show();
        // Kept to prove that a refused text leaves the route file byte for byte as it was.
        const QByteArray original = Read(Route("a.evt"));
        auto* combo = form->Panels().EditorsPanel()->findChild<QComboBox*>("t_mode");
        ASSERT_TRUE(combo && combo->isEditable());
        // Unlike Type, this sends no textEdited, so the form has to notice the new text by itself.
        combo->setEditText(c.typed);
        // Moving to another node makes the form check and store the pending text; false means it
        // was refused. The save click after it tries the second way out, which must not write a
        // refused value either.
        const bool left = form->SelectEventNode(FirstWithText(form->EventlistTree, "List"));
        form->BtnSaveClick();
        if (!c.message.isEmpty()) {
            EXPECT_FALSE(left);
            EXPECT_FALSE(responder.boxes.isEmpty());
            // Both attempts may raise a box, so the number is left open, but each must carry the
            // same message.
            for (const auto& box : responder.boxes)
                EXPECT_EQ(box.text, c.message);
            EXPECT_EQ(Read(Route("a.evt")), original);
            EXPECT_EQ(Value("mode"), "a");
        } else {
            EXPECT_TRUE(left);
            EXPECT_TRUE(responder.boxes.isEmpty());
            // Read back, the node holds what was shown.
            ASSERT_TRUE(form->OpenRouteFile(Route("a.evt")));
            // Reloading rebuilds the tree, so the old item cannot be used.
            station = FirstWithText(form->EventlistTree, "Station");
            ASSERT_TRUE(station);
            EXPECT_EQ(Value("mode"), c.stored);
            // mode comes first in the tag, so a value that ended early would damage these two.
            EXPECT_EQ(Value("a"), "1");
            EXPECT_EQ(Value("title"), "one");
        }
        form.reset();
        ScriptDocument().Clear(false);
    }
}

TEST_F(TunesTest, SelectButtonsChooseInsideTheProject)
{
    Write(project + "/wave/bell.wav", "RIFF");
    Write(dir.path() + "/out.wav", "RIFF");
    Open("a=1");
    // A wave of the project goes in relative to the wave folder.
    dialogs.openFiles = {{project + "/wave/bell.wav"}};
    Button("t_sound", "SelectButton")->trigger();
    EXPECT_EQ(Edit("t_sound")->text(), "bell.wav");
    EXPECT_TRUE(form->AttributesChanged());
    // One outside is refused and asked again; a cancel changes nothing.
    dialogs.openFiles = {{dir.path() + "/out.wav"}, {}};
    Button("t_sound", "SelectButton")->trigger();
    // An empty queue shows that the dialog ran twice: once for the outside file and once for the
    // cancel, given as an empty list.
    EXPECT_TRUE(dialogs.openFiles.empty());
    EXPECT_EQ(Edit("t_sound")->text(), "bell.wav");
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_EQ(Value("sound"), "/quavix/wave/bell.wav");
}

TEST_F(TunesTest, EventlistEditOffersTheRoutesEventlists)
{
    // Eventlists are named by the text of their name child.
    MakeProject("<eventlist>\r\n\t<name>main</name>\r\n\t<station a=1></station>\r\n</eventlist>\r\n"
                "<eventlist>\r\n\t<name>other</name>\r\n</eventlist>\r\n<eventlist name=attribute></eventlist>\r\n");
    OpenProject();
    // The template declares that child: it binds, and captions show it.
    QTreeWidgetItem* other = FirstWithText(form->EventlistTree, "List other");
    ASSERT_TRUE(other);
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(other)->CountNodesWithoutTemplate(nullptr), 0);
    EXPECT_TRUE(FirstWithText(form->EventlistTree, "List main"));
    station = FirstWithText(form->EventlistTree, "Station");
    ASSERT_TRUE(station);
    ASSERT_TRUE(form->SelectEventNode(station));
    QStringList offered;
    // Takes the place of showing the menu: it records the entries and triggers the last one, so
    // "other" is what the edit must receive.
    form->Panels().popupRunner = [&](QMenu& menu) {
        for (QAction* a : menu.actions())
            offered << a->text();
        menu.actions().last()->trigger();
    };
    ASSERT_TRUE(Button("t_next", "SelectButton"));
    Button("t_next", "SelectButton")->trigger();
    // The third eventlist has its name as an attribute, not as a child, and so is not offered.
    EXPECT_EQ(offered, (QStringList{"main", "other"}));
    EXPECT_EQ(Edit("t_next")->text(), "other");
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_EQ(Value("next"), "other");
}
