// SPDX-License-Identifier: LGPL-3.0-or-later
// The four template slots end to end: file dialog, check, preview, confirmation, store,
// failed stores, and the previews the window shows when it opens.
#include "appdirfixture.h"
#include "bmpfixtures.h"
#include "dialogdriver.h"
#include "testcall.h"
#include "testfiles.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>

using fixtures::Picture;

namespace {

// What the slot's file holds before a candidate is chosen.
enum class Before { Nothing, Template, OtherSize };
// Indexed by int(Before) to build row tags, so its order must follow the enum's: Nothing,
// Template, OtherSize.
const char *const kBeforeNames[] = {"nothing stored before", "template stored before",
                                    "template of another size stored before"};
// How the confirmation is turned down.
enum class Refusal { DeclineButton, Escape, CloseButton };
// Indexed by int(Refusal) for row tags, so its order must follow DeclineButton, Escape,
// CloseButton, like the answers array in refusedCandidate.
const char *const kRefusalNames[] = {"取消", "Escape", "closed"};
// Why a chosen candidate cannot be read.
enum class Unreadable { DanglingLink, RemovedAfterChoice, NoPermission };
// Why a store fails where no template was stored before.
enum class NoStore { DirectoryInPlace, ApplicationDirectoryGone };
// What stands in the slots' files when the window opens, none of it a template of the card size.
enum class NoTemplate { Nothing, OldSize, Garbage, Directories, Pipes, EndlessDevice };
// With MAXL 1016, MINL 656 and both divisors 4.
const QSize kLandscapePreview(254, 164);
// The landscape size turned on its side: 656 / 4 = 164 wide and 1016 / 4 = 254 high.
const QSize kPortraitPreview(164, 254);

// A label shows a picture when the pixmap it hands back by value is not null; an empty framed
// label hands back a null one.
bool hasPicture(QLabel *label)
{
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

// What a preview of `file` with these divisors looks like.
QImage previewOf(const QString &file, float scaleX, float scaleY)
{
    // Each side is divided by its own divisor and truncated to int, and the picture is then fitted
    // into that box keeping its proportions. For example, 1016 by 656 with 4 and 4 gives a 254 by
    // 164 box and so a 254 by 164 picture.
    QPixmap picture(file);
    return picture
        .scaled(int(picture.width() / scaleX), int(picture.height() / scaleY), Qt::KeepAspectRatio,
                Qt::SmoothTransformation)
        .toImage();
}

// A label's visible state, to tell whether something touched it.
struct LabelState
{
    // True when the label's pixmap is not null.
    bool picture = false;
    // A pixmap built anew gets a new cache key, so an equal key after an action means the label
    // was not given a freshly loaded picture. It is 0 when there is no picture.
    qint64 pictureKey = 0;
    // The frame shape is held as an int, so two states compare as plain numbers.
    int frame = 0;
};

LabelState stateOf(QLabel *label)
{
    // The cache key is read only when there is a picture; otherwise it is 0.
    return {hasPicture(label), hasPicture(label) ? label->pixmap(Qt::ReturnByValue).cacheKey() : 0,
            int(label->frameShape())};
}

// A 24-bit BMP of the card size whose info header is the 124-byte form.
QByteArray deepV5Bmp()
{
    // A 24-bit picture with a 40-byte info header; the rejected rows expect the format message for
    // this depth.
    QByteArray bmp = fixtures::writeDeepBmp(1016, 656, 24);
    // Eighty-four zero bytes widen the 40-byte info header to the 124-byte form, leaving every
    // added field zero except the colour space.
    QByteArray extra(124 - 40, '\0');
    extra.replace(16, 4, "BGRs"); // colour space sRGB, after the four channel masks
    // Inserted right after the 14-byte file header and the old 40-byte header, at offset 54, so
    // the pixel data moves back by 84 bytes.
    bmp.insert(14 + 40, extra);
    // Writes v into the four bytes from `at`, least significant first, the byte order of BMP
    // header fields.
    auto patch = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = char((v >> (8 * i)) & 0xff);
    };
    // The file size field at offset 2 must now count the 84 inserted bytes.
    patch(2, uint32_t(bmp.size()));
    // The pixel data offset at 10 points right past both headers: 14 + 124 = 138.
    patch(10, 14 + 124);
    // The info header's own size field, its first field, announces the 124-byte form.
    patch(14, 124);
    return bmp;
}

QByteArray pngBytes()
{
    // A one-bit picture of the card size with every pixel at index 0, so only its PNG encoding
    // under a .bmp name can get it rejected.
    QImage image(1016, 656, QImage::Format_Mono);
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Saving into the open buffer writes the encoded PNG into `bytes`.
    image.save(&buffer, "PNG");
    return bytes;
}

// File access of the calling thread checked as another user while it lives (the file system
// user ID is per thread and leaves the rest of the process alone).
class FileSystemUser
{
public:
    // setfsgid and setfsuid each return the ID in force before the call, and that ID is kept for
    // the destructor. Members are initialised in declaration order, so the group changes before
    // the user.
    FileSystemUser(uid_t uid, gid_t gid)
        : m_savedGroup(gid_t(::setfsgid(gid)))
        , m_savedUser(uid_t(::setfsuid(uid)))
    {
    }
    // Sets the user back first and then the group, the reverse of the order in which they were
    // changed.
    ~FileSystemUser()
    {
        ::setfsuid(m_savedUser);
        ::setfsgid(m_savedGroup);
    }
    // Copying is deleted, so the saved IDs are restored only once.
    FileSystemUser(const FileSystemUser &) = delete;
    FileSystemUser &operator=(const FileSystemUser &) = delete;

private:
    gid_t m_savedGroup;
    uid_t m_savedUser;
};

// The template stored before a row runs: portrait, so that its preview differs from a
// landscape candidate's, in FreeImage's encoding as the tool would have stored it.
const Picture kOldPicture = fixtures::picture(656, 1016, 9);

} // namespace

// Lets the enums serve as QTest data columns and QFETCH targets.
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(Unreadable)
Q_DECLARE_METATYPE(NoStore)
Q_DECLARE_METATYPE(NoTemplate)

class tst_Templates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void confirmedCandidate_data();
    void confirmedCandidate();
    void refusedCandidate_data();
    void refusedCandidate();
    void rejectedCandidate_data();
    void rejectedCandidate();
    void unreadableCandidate_data();
    void unreadableCandidate();
    void cancelledDialog();
    void nextDialogStart();
    void confirmStoredFileItself();
    void storeFailureKeepsTemplate();
    void storeFailureWithoutTemplate_data();
    void storeFailureWithoutTemplate();
    void startupPreviews_data();
    void startupPreviews();
    void startupWithoutPreviews_data();
    void startupWithoutPreviews();
    void previewScale_data();
    void previewScale();
    void scaleXZeroStillStores();
    void percentSignsInDirectoryName();

private:
    // A candidate about to be chosen for `slot`, the slot's file as `before` says, the window open.
    struct Attempt
    {
        // The slot index, 0 to 3, into texts::templateFiles and into the window's slot buttons and
        // labels.
        int slot = 0;
        // The full path of the slot's file in the application directory, set even when no file is
        // written there.
        QString target;
        QByteArray oldBytes; // empty when there is no file before
        // The candidate lives in the pick directory, outside the application directory, so listing
        // the application directory sees only stored files.
        QString candidatePath;
        // Owns the window; `label` points into it and is valid only while the window lives.
        std::unique_ptr<Widget> window;
        QLabel *label = nullptr;
        // The label's state just after the window opened, kept so later checks can tell whether
        // anything touched it.
        LabelState initial;
    };
    // Fills `a`: it writes the slot's file as `before` says, writes the candidate, then opens the
    // window. A failed check inside returns from this helper only.
    void prepare(Attempt &a, int slot, Before before, const QByteArray &candidate);
    // Chooses the candidate in the file dialog; `answer` then answers the next dialog.
    void choose(Attempt &a, const DialogDriver::Answer &answer, QVector<SeenDialog> *seen);
    // The slot's file holds `bytes` (none when empty), and nothing else appeared.
    void verifySlotFile(const Attempt &a, const QByteArray &bytes);
    // Drives the choose, confirm and error flow on an open window; the caller checks the files and
    // the label afterwards.
    void storeFailing(Widget &window, int slot, const QString &candidatePath, const QString &text);

    // A window whose application directory is `appDir` with the given configuration.
    std::unique_ptr<Widget> openWindow(const IniValues &ini = {});
    // The window is constructed while `dir` is the application directory, then the fixture's
    // directory is set back. It returns null when writing the ini or either switch fails.
    std::unique_ptr<Widget> openWindowIn(const QString &dir, const IniValues &ini = {});

    // Recreated in init before every test row, so each row starts with no slot files.
    std::unique_ptr<AppDirFixture> m_appDir;
    // Holds the candidates; it is replaced by a fresh temporary directory for every row.
    std::unique_ptr<QTemporaryDir> m_pickDir;
};

// Runs once before the first test, so SIGXFSZ stays ignored for the whole run, including
// storeFailureKeepsTemplate, which lowers the file size limit.
void tst_Templates::initTestCase()
{
    // The store that runs into the file size limit must fail its write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

void tst_Templates::init()
{
    // The previous fixture is dropped first, so two application directories never exist at once.
    m_appDir.reset();
    m_appDir = std::make_unique<AppDirFixture>(AppDirFixture::NoIni{});
    // Replacing the pointer deletes the previous temporary directory along with its candidates.
    m_pickDir = std::make_unique<QTemporaryDir>();
    // A failed check in init makes QTest skip the test row it precedes.
    QVERIFY(m_appDir->isValid());
    QVERIFY(m_pickDir->isValid());
}

void tst_Templates::cleanup()
{
    // QTest runs cleanup after every row, so each row's application directory is dropped before
    // the next one is made.
    m_appDir.reset();
    // A modal dialog still open here would mean that a queued answer did not close its dialog.
    QVERIFY(!QApplication::activeModalWidget());
}

std::unique_ptr<Widget> tst_Templates::openWindow(const IniValues &ini)
{
    // The ini must be in place before the Widget is constructed, because the previews already
    // follow it when this function returns.
    if (!m_appDir->writeIni(ini))
        return {};
    return std::make_unique<Widget>();
}

// The fixture's directory stays the application directory of later windows.
std::unique_ptr<Widget> tst_Templates::openWindowIn(const QString &dir, const IniValues &ini)
{
    // setAppDir is attempted only after the ini has been written into `dir`, through short-circuit
    // evaluation.
    if (!writeIni(dir, ini) || !WidgetInspector::setAppDir(dir))
        return {};
    auto window = std::make_unique<Widget>();
    // The window is already built, so switching back does not move it: percentSignsInDirectoryName
    // still finds `dir` as its directory.
    const bool restored = WidgetInspector::setAppDir(m_appDir->path());
    // If switching back fails, the new window is destroyed and null is returned, so later windows
    // never inherit `dir`.
    return restored ? std::move(window) : nullptr;
}

namespace {

// The candidates of the card size, in every header form and orientation.
struct Accepted
{
    // Used in the data rows' tags.
    const char *name;
    // The candidate file exactly as it is written to the pick directory.
    QByteArray bytes;
    // What the stored file must encode, whatever header the candidate came with.
    Picture picture;
};

QVector<Accepted> acceptedCandidates()
{
    const Picture landscape = fixtures::picture(1016, 656, 1);
    const Picture portrait = fixtures::picture(656, 1016, 2);
    Picture coloured = fixtures::picture(1016, 656, 3);
    // BMP colour table entries are stored in blue, green, red, reserved order, so {0, 0, 255, 0}
    // is red and {255, 0, 0, 0} is blue.
    const uint8_t red[4] = {0, 0, 255, 0};
    const uint8_t blue[4] = {255, 0, 0, 0};
    std::copy(red, red + 4, coloured.colour0);
    std::copy(blue, blue + 4, coloured.colour1);
    // Eleven candidates covering header sizes 12, 40, 64, 108 and 124, bottom-up and top-down
    // rows, both orientations and a palette that is not black and white. Each must be stored as
    // storedForm of its picture.
    return {
        {"1016x656", fixtures::writeBmp(landscape, 40), landscape},
        {"656x1016", fixtures::writeBmp(portrait, 40), portrait},
        {"12-byte header", fixtures::writeBmp(landscape, 12), landscape},
        {"40-byte header, top-down", fixtures::writeBmp(landscape, 40, true), landscape},
        {"64-byte OS/2 header", fixtures::writeBmp(landscape, 64), landscape},
        {"64-byte OS/2 header, top-down", fixtures::writeBmp(portrait, 64, true), portrait},
        {"108-byte V4 header", fixtures::writeBmp(landscape, 108), landscape},
        {"108-byte V4 header, top-down", fixtures::writeBmp(landscape, 108, true), landscape},
        {"124-byte V5 header", fixtures::writeBmp(portrait, 124), portrait},
        {"124-byte V5 header, top-down", fixtures::writeBmp(landscape, 124, true), landscape},
        {"red and blue instead of black and white", fixtures::writeBmp(coloured, 40), coloured},
    };
}

QSize previewFor(const Picture &p)
{
    // A square picture would count as portrait; none of the candidates is square.
    return p.width > p.height ? kLandscapePreview : kPortraitPreview;
}

// The confirmation box as it asks.
void verifyAsked(const SeenDialog &box)
{
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, texts::askTitle);
    QCOMPARE(box.text, texts::askText);
    QCOMPARE(box.icon, int(QMessageBox::NoIcon));
    // The confirmation has no parent, whereas the rejection, unreadable-file and store-failure
    // boxes checked below do have one.
    QVERIFY(!box.hasParent);
    // Sorting a copy means the order in which the box lays out its two buttons does not matter.
    QStringList buttons = box.buttons;
    buttons.sort();
    QCOMPARE(buttons, (QStringList{texts::decline, texts::confirm}));
}

} // namespace

void tst_Templates::prepare(Attempt &a, int slot, Before before, const QByteArray &candidate)
{
    a.slot = slot;
    a.target = m_appDir->filePath(texts::templateFiles[slot]);
    // Only a stored template of the card size has a preview.
    if (before == Before::Template)
        a.oldBytes = fixtures::storedForm(kOldPicture);
    else if (before == Before::OtherSize)
        a.oldBytes = fixtures::storedForm(fixtures::picture(800, 600));
    // oldBytes stays empty for Before::Nothing, so no file is written and the slot has none.
    if (!a.oldBytes.isEmpty())
        QVERIFY(writeFile(a.target, a.oldBytes));
    // The candidate keeps a .bmp name in every row, the PNG and empty-file rows included.
    a.candidatePath = m_pickDir->filePath(QStringLiteral("candidate.bmp"));
    QVERIFY(writeFile(a.candidatePath, candidate));

    // The window opens only after both files exist, so its previews reflect what `before` stored.
    a.window = openWindow(IniValues());
    QVERIFY(a.window);
    a.label = WidgetInspector::slotLabel(*a.window, slot);
    a.initial = stateOf(a.label);
    // OtherSize leaves a file in the slot but no picture on the label.
    QCOMPARE(a.initial.picture, before == Before::Template);
}

void tst_Templates::choose(Attempt &a, const DialogDriver::Answer &answer,
                           QVector<SeenDialog> *seen)
{
    // The answers are queued before the click because the click runs the whole modal flow before
    // it returns. The driver answers each dialog that appears in queue order.
    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(a.candidatePath));
    driver.then(answer);
    WidgetInspector::slotButton(*a.window, a.slot)->click();

    // Nothing pending means both answers were used, so both dialogs appeared.
    QCOMPARE(driver.pending(), 0);
    *seen = driver.seen();
    QCOMPARE(seen->size(), 2);
    // seen[0] is always the file dialog; the caller checks seen[1], whatever came next.
    const SeenDialog &files = seen->at(0);
    QCOMPARE(files.className, QStringLiteral("QFileDialog"));
    QCOMPARE(files.title, texts::chooseImageTitle);
    QVERIFY(files.hasParent);
    QCOMPARE(files.directory, QDir::currentPath()); // the first dialog starts at "."
}

void tst_Templates::verifySlotFile(const Attempt &a, const QByteArray &bytes)
{
    // The tool's ini is the only other file the application directory may hold.
    QStringList expectedFiles = {QStringLiteral("configTool.ini")};
    // Empty expected bytes mean the slot must have no file at all.
    if (bytes.isEmpty()) {
        QVERIFY(!QFile::exists(a.target));
    } else {
        QCOMPARE(readFile(a.target), bytes);
        expectedFiles << texts::templateFiles[a.slot];
    }
    expectedFiles.sort();
    // Only plain files are listed, so a leftover temporary or a stray copy beside the template
    // fails the comparison.
    QCOMPARE(QDir(m_appDir->path()).entryList(QDir::Files), expectedFiles);
}

void tst_Templates::confirmedCandidate_data()
{
    QTest::addColumn<QByteArray>("candidate");
    QTest::addColumn<QByteArray>("stored"); // what "确认" must store
    QTest::addColumn<QSize>("previewSize");
    QTest::addColumn<int>("slot");
    QTest::addColumn<Before>("before");

    // `row` counts rows so far. `row % 4` cycles the slots, and even rows start with a stored
    // template: row 0 is slot 0 with a template, and row 5 is slot 1 with nothing.
    int row = 0;
    for (const Accepted &a : acceptedCandidates()) {
        const Before before = row % 2 == 0 ? Before::Template : Before::Nothing;
        QTest::addRow("%s, 确认", a.name) << a.bytes << fixtures::storedForm(a.picture)
                                          << previewFor(a.picture) << row % 4 << before;
        ++row;
    }
}

// "确认" stores FreeImage's encoding of the candidate and shows it.
void tst_Templates::confirmedCandidate()
{
    QFETCH(QByteArray, candidate);
    QFETCH(QByteArray, stored);
    QFETCH(QSize, previewSize);
    QFETCH(int, slot);
    QFETCH(Before, before);

    Attempt a;
    CALL(prepare(a, slot, before, candidate));
    QVector<SeenDialog> seen;
    CALL(choose(a, DialogDriver::clickButton(texts::confirm), &seen));
    CALL(verifyAsked(seen[1]));
    CALL(verifySlotFile(a, stored));

    QVERIFY(hasPicture(a.label));
    QCOMPARE(a.label->pixmap(Qt::ReturnByValue).size(), previewSize);
    // The expected picture is Qt's own preview of the candidate file, built with the same divisors
    // of 4.
    QCOMPARE(a.label->pixmap(Qt::ReturnByValue).toImage(), previewOf(a.candidatePath, 4, 4));
    QCOMPARE(a.label->frameShape(), QFrame::NoFrame);
    // The next dialog opens where it opened first.
    QCOMPARE(WidgetInspector::imagePath(*a.window), QString());
    // Once the store is done, the window no longer holds a bitmap.
    QVERIFY(!WidgetInspector::bitmap(*a.window));
}

void tst_Templates::refusedCandidate_data()
{
    QTest::addColumn<QByteArray>("candidate");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("slot");
    QTest::addColumn<Before>("before");

    const QVector<Accepted> accepted = acceptedCandidates();
    // Starting at 11, the number of confirmed rows, keeps the slot cycle going: the first refused
    // row gets slot 11 % 4 = 3.
    int row = accepted.size(); // slots go on from the confirmed rows
    // Indices into acceptedCandidates. Three candidates, three refusals and three prior states
    // give 27 rows.
    for (int i : {0, 1, 8}) { // landscape, portrait, V5
        for (Refusal refusal : {Refusal::DeclineButton, Refusal::Escape, Refusal::CloseButton}) {
            for (Before before : {Before::Nothing, Before::Template, Before::OtherSize}) {
                QTest::addRow("%s, %s, %s", accepted[i].name, kRefusalNames[int(refusal)],
                              kBeforeNames[int(before)])
                    << accepted[i].bytes << refusal << row % 4 << before;
                ++row;
            }
        }
    }
}

// A good candidate turned down at the confirmation: the file stays, the label shows it again.
void tst_Templates::refusedCandidate()
{
    QFETCH(QByteArray, candidate);
    QFETCH(Refusal, refusal);
    QFETCH(int, slot);
    QFETCH(Before, before);

    // Indexed by int(refusal), so the entries follow the enum's order.
    const DialogDriver::Answer answers[] = {
        DialogDriver::clickButton(texts::decline), DialogDriver::pressEscape(),
        [](QWidget *box) { box->close(); }, // the title bar's close button
    };
    Attempt a;
    CALL(prepare(a, slot, before, candidate));
    QVector<SeenDialog> seen;
    CALL(choose(a, answers[int(refusal)], &seen));
    CALL(verifyAsked(seen[1]));
    // For Before::Nothing, oldBytes is empty, so the slot must still have no file.
    CALL(verifySlotFile(a, a.oldBytes));

    // The stored template again, or an empty framed label.
    if (before == Before::Template) {
        QVERIFY(hasPicture(a.label));
        // kOldPicture is portrait, so the restored preview is 164 by 254 whatever orientation the
        // candidate had.
        QCOMPARE(a.label->pixmap(Qt::ReturnByValue).size(), kPortraitPreview);
        QCOMPARE(a.label->pixmap(Qt::ReturnByValue).toImage(), previewOf(a.target, 4, 4));
        QCOMPARE(a.label->frameShape(), QFrame::NoFrame);
    } else {
        QVERIFY(!hasPicture(a.label));
        QCOMPARE(a.label->frameShape(), QFrame::Box);
    }
    // After a refusal the candidate's path is kept, so the next file dialog starts at it.
    QCOMPARE(WidgetInspector::imagePath(*a.window), a.candidatePath);
    QVERIFY(!WidgetInspector::bitmap(*a.window));
}

void tst_Templates::rejectedCandidate_data()
{
    QTest::addColumn<QByteArray>("candidate");
    QTest::addColumn<QString>("text"); // of the box that turns it down
    QTest::addColumn<int>("slot");
    QTest::addColumn<Before>("before");

    // A correct card-size BMP, cut in half below for the truncated row.
    const QByteArray whole = fixtures::writeBmp(fixtures::picture(1016, 656, 1), 40);
    // The size message names the card size, not the rejected candidate's size.
    const QString size = texts::sizeText(1016, 656);
    const QString format = texts::formatText;
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString text;
    } rejected[] = {
        {"1016x655", fixtures::writeBmp(fixtures::picture(1016, 655), 40), size},
        {"655x1016", fixtures::writeBmp(fixtures::picture(655, 1016), 124), size},
        {"8-bit of the card size", fixtures::writeDeepBmp(1016, 656, 8), format},
        {"24-bit of the card size", fixtures::writeDeepBmp(1016, 656, 24), format},
        {"24-bit with a V5 header", deepV5Bmp(), format},
        {"PNG named .bmp", pngBytes(), format},
        {"empty file", QByteArray(), format},
        {"truncated BMP", whole.left(whole.size() / 2), format},
    };
    // 11 confirmed rows plus 27 refused rows make the first rejected row row 38, which gets slot
    // 38 % 4 = 2.
    int row = acceptedCandidates().size() + 27; // slots go on from the refused rows
    // Eight rejections times two prior states give 16 rows.
    for (const auto &r : rejected) {
        for (Before before : {Before::Nothing, Before::Template}) {
            QTest::addRow("%s, %s", r.name, kBeforeNames[int(before)])
                << r.bytes << r.text << row % 4 << before;
            ++row;
        }
    }
}

// A candidate of another size or format: one box says why, nothing changes.
void tst_Templates::rejectedCandidate()
{
    QFETCH(QByteArray, candidate);
    QFETCH(QString, text);
    QFETCH(int, slot);
    QFETCH(Before, before);

    Attempt a;
    CALL(prepare(a, slot, before, candidate));
    QVector<SeenDialog> seen;
    // accept() answers the single-button message box that explains the rejection.
    CALL(choose(a, DialogDriver::accept(), &seen));
    QCOMPARE(seen[1].title, texts::attention);
    QCOMPARE(seen[1].text, text);
    QCOMPARE(seen[1].icon, int(QMessageBox::Critical));
    QCOMPARE(seen[1].buttons.size(), 1);
    // Unlike the confirmation box, this box has a parent.
    QVERIFY(seen[1].hasParent);
    CALL(verifySlotFile(a, a.oldBytes));

    // An equal cache key shows the label was not given a new pixmap, not even a reload of the same
    // picture.
    const LabelState after = stateOf(a.label);
    QCOMPARE(after.picture, a.initial.picture);
    QCOMPARE(after.pictureKey, a.initial.pictureKey);
    QCOMPARE(after.frame, a.initial.frame);
    // A rejected candidate's path is kept too, so the next dialog starts at it.
    QCOMPARE(WidgetInspector::imagePath(*a.window), a.candidatePath);
    QVERIFY(!WidgetInspector::bitmap(*a.window));
}

void tst_Templates::unreadableCandidate_data()
{
    QTest::addColumn<Unreadable>("how");
    QTest::addColumn<Before>("before");

    // Three ways times two prior states give six rows, all on slot 1.
    for (Before before : {Before::Nothing, Before::Template}) {
        const char *const b = kBeforeNames[int(before)];
        QTest::addRow("dangling symbolic link, %s", b) << Unreadable::DanglingLink << before;
        QTest::addRow("removed after it was chosen, %s", b)
            << Unreadable::RemovedAfterChoice << before;
        QTest::addRow("no read permission, %s", b) << Unreadable::NoPermission << before;
    }
}

// A good template that cannot be opened gets its own message, not the format message.
void tst_Templates::unreadableCandidate()
{
    QFETCH(Unreadable, how);
    QFETCH(Before, before);

    const int slot = 1;
    const QString target = m_appDir->filePath(texts::templateFiles[slot]);
    const QByteArray oldBytes = fixtures::storedForm(kOldPicture);
    if (before == Before::Template)
        QVERIFY(writeFile(target, oldBytes));
    const QString picture = m_pickDir->filePath(QStringLiteral("good.bmp"));
    QVERIFY(writeFile(picture, fixtures::writeBmp(fixtures::picture(1016, 656, 5), 40)));
    QString candidatePath = picture;
    // The link points at `picture`, which the file dialog's answer removes, so the chosen link
    // dangles.
    if (how == Unreadable::DanglingLink) {
        candidatePath = m_pickDir->filePath(QStringLiteral("link.bmp"));
        QVERIFY(QFile::link(picture, candidatePath));
    } else if (how == Unreadable::NoPermission) {
        // The file gets mode 000.
        QVERIFY(QFile::setPermissions(picture, QFileDevice::Permissions()));
        // The pick directory keeps its owner rights and lets other users list and pass through it.
        // A different file system user can therefore reach the file and is stopped only by the
        // file's own mode.
        QVERIFY(QFile::setPermissions(m_pickDir->path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
    }

    auto window = openWindow(IniValues());
    QVERIFY(window);
    QLabel *label = WidgetInspector::slotLabel(*window, slot);
    const LabelState initial = stateOf(label);

    DialogDriver driver;
    // The capture by value copies candidatePath, picture and how into the answer, which runs later
    // while the dialog is open.
    driver.then([=](QWidget *dialog) {
        DialogDriver::chooseFile(candidatePath)(dialog);
        // Once the dialog has taken the file, which it only does for one that exists.
        if (how != Unreadable::NoPermission)
            QVERIFY(QFile::remove(picture));
    });
    // Answers the single message box that reports the unreadable file.
    driver.then(DialogDriver::accept());
    {
        // Root reads a file of mode 000 all the same: check as another user.
        std::optional<FileSystemUser> nobody;
        // Switched only when running as root. The optional ends with this block, so root's file
        // access returns before the checks below.
        if (how == Unreadable::NoPermission && ::geteuid() == 0)
            nobody.emplace(65534, 65534);
        // The whole choice and its message happen inside this call, while the IDs are switched.
        WidgetInspector::slotButton(*window, slot)->click();
    }

    QCOMPARE(driver.pending(), 0);
    const QVector<SeenDialog> &seen = driver.seen();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[1].className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen[1].title, QStringLiteral("注意"));
    QCOMPARE(seen[1].text, texts::unreadableText);
    QCOMPARE(seen[1].icon, int(QMessageBox::Critical));
    QCOMPARE(seen[1].buttons.size(), 1);
    QVERIFY(seen[1].hasParent);

    const LabelState after = stateOf(label);
    QCOMPARE(after.picture, initial.picture);
    QCOMPARE(after.pictureKey, initial.pictureKey);
    QCOMPARE(after.frame, initial.frame);
    // The failed read must leave the slot as it was: the old template or no file.
    if (before == Before::Template)
        QCOMPARE(readFile(target), oldBytes);
    else
        QVERIFY(!QFile::exists(target));
    QCOMPARE(WidgetInspector::imagePath(*window), candidatePath);
    QVERIFY(!WidgetInspector::bitmap(*window));
}

void tst_Templates::cancelledDialog()
{
    const QString target = m_appDir->filePath(texts::templateFiles[2]);
    const QByteArray oldBytes = fixtures::storedForm(kOldPicture);
    QVERIFY(writeFile(target, oldBytes));
    auto window = openWindow(IniValues());
    QVERIFY(window);
    QLabel *label = WidgetInspector::slotLabel(*window, 2);
    const LabelState before = stateOf(label);
    // The slot starts with a picture, so an unchanged cache key below is meaningful.
    QVERIFY(before.picture);

    DialogDriver driver;
    driver.then(DialogDriver::cancel());
    WidgetInspector::slotButton(*window, 2)->click();

    QCOMPARE(driver.pending(), 0);
    // Cancelling the file dialog ends the flow, and no second dialog appears.
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(readFile(target), oldBytes);
    const LabelState after = stateOf(label);
    QCOMPARE(after.pictureKey, before.pictureKey);
    QCOMPARE(after.frame, before.frame);
    // isNull is stricter than isEmpty: no path was ever set on this window.
    QVERIFY(WidgetInspector::imagePath(*window).isNull());
    QVERIFY(!WidgetInspector::bitmap(*window));
}

// Each dialog starts where the one before left imagePath.
void tst_Templates::nextDialogStart()
{
    // 100 by 50 is not the card size, so choosing this file brings the size message.
    const QString rejected = m_pickDir->filePath(QStringLiteral("small.bmp"));
    const QString good = m_pickDir->filePath(QStringLiteral("good.bmp"));
    QVERIFY(writeFile(rejected, fixtures::writeBmp(fixtures::picture(100, 50), 40)));
    QVERIFY(writeFile(good, fixtures::writeBmp(fixtures::picture(1016, 656), 108)));
    auto window = openWindow(IniValues());
    QVERIFY(window);
    QPushButton *button = WidgetInspector::slotButton(*window, 1);

    DialogDriver driver;
    driver.then(DialogDriver::cancel()); // 1: starts at "."
    driver.then(DialogDriver::chooseFile(rejected)); // 2: no start location
    driver.then(DialogDriver::accept()); //    size message
    driver.then(DialogDriver::chooseFile(good)); // 3: at the rejected file
    driver.then(DialogDriver::clickButton(texts::decline));
    driver.then(DialogDriver::chooseFile(good)); // 4: at the declined file
    driver.then(DialogDriver::clickButton(texts::confirm));
    driver.then(DialogDriver::cancel()); // 5: no start location
    // Five clicks bring eight dialogs: index 0 is the first cancel; 1 and 2 are the rejected file
    // and its message; 3 and 4 are the good file and the decline; 5 and 6 are the good file and
    // the confirm; 7 is the last cancel.
    for (int i = 0; i < 5; ++i)
        button->click();

    QCOMPARE(driver.pending(), 0);
    const QVector<SeenDialog> &seen = driver.seen();
    QCOMPARE(seen.size(), 8);
    const QString cwd = QDir::currentPath();
    QCOMPARE(seen[0].directory, cwd);
    // After a cancel no location is set, so the second dialog opens with no file selected.
    QVERIFY(seen[1].selected.isEmpty());
    // The third dialog opens in the rejected file's folder with that file preselected.
    QCOMPARE(seen[3].directory, m_pickDir->path());
    QCOMPARE(seen[3].selected, QStringList{rejected});
    QCOMPARE(seen[5].directory, m_pickDir->path());
    QCOMPARE(seen[5].selected, QStringList{good});
    // No start location: Qt opens its last folder, with no file selected.
    QVERIFY(seen[7].selected.isEmpty());
    // Only the fourth flow confirmed, so only slot 1's file was stored.
    QVERIFY(QFile::exists(m_appDir->filePath(texts::templateFiles[1])));
}

// The stored template chosen as the candidate and confirmed is rewritten in FreeImage's encoding.
void tst_Templates::confirmStoredFileItself()
{
    const Picture p = fixtures::picture(1016, 656, 4);
    const QString target = m_appDir->filePath(texts::templateFiles[3]);
    // The 124-byte header gives a form different from FreeImage's stored form.
    const QByteArray handWritten = fixtures::writeBmp(p, 124);
    // This ensures a file left untouched could not pass the final comparison.
    QVERIFY(handWritten != fixtures::storedForm(p));
    QVERIFY(writeFile(target, handWritten));
    auto window = openWindow(IniValues());
    QVERIFY(window);

    DialogDriver driver;
    // The candidate is the slot's own file.
    driver.then(DialogDriver::chooseFile(target));
    driver.then(DialogDriver::clickButton(texts::confirm));
    WidgetInspector::slotButton(*window, 3)->click();

    QCOMPARE(driver.pending(), 0);
    // The slot's file now holds storedForm: it was read and written back in FreeImage's encoding.
    QCOMPARE(readFile(target), fixtures::storedForm(p));
    QCOMPARE(QDir(m_appDir->path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("configTool.ini"), texts::templateFiles[3]}));
}

// A store that fails leaves what was there, says so, and shows the stored template again.
void tst_Templates::storeFailureKeepsTemplate()
{
    const int slot = 0;
    const QString target = m_appDir->filePath(texts::templateFiles[slot]);
    const QByteArray oldBytes = fixtures::storedForm(kOldPicture);
    QVERIFY(writeFile(target, oldBytes));
    const QString candidatePath = m_pickDir->filePath(QStringLiteral("new.bmp"));
    QVERIFY(writeFile(candidatePath, fixtures::writeBmp(fixtures::picture(1016, 656, 6), 40)));
    auto window = openWindow(IniValues());
    QVERIFY(window);
    QLabel *label = WidgetInspector::slotLabel(*window, slot);

    // Far less than the template needs: the write fails part way, as on a full disk.
    rlimit saved{};
    // The current limit is saved so it can be set back right after the store.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. With SIGXFSZ ignored, a write past 4096 bytes fails with
    // EFBIG instead of ending the process.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    CALL(
        storeFailing(*window, slot, candidatePath,
                     QStringLiteral("模板未能保存：写入出错，磁盘可能已满。原有的模板保持不变。")));
    // The limit is restored before files are read and listed, so later steps and tests write
    // without it.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    QCOMPARE(readFile(target), oldBytes);
    // No half-written file left beside it.
    QCOMPARE(QDir(m_appDir->path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("configTool.ini"), texts::templateFiles[slot]}));
    // The preview is loaded again from the untouched old file.
    QVERIFY(hasPicture(label));
    QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage(), previewOf(target, 4, 4));
    QCOMPARE(label->frameShape(), QFrame::NoFrame);
    // Nothing was stored: the next dialog opens at the candidate, as after a decline.
    QCOMPARE(WidgetInspector::imagePath(*window), candidatePath);
    QVERIFY(!WidgetInspector::bitmap(*window));
}

void tst_Templates::storeFailureWithoutTemplate_data()
{
    QTest::addColumn<NoStore>("cause");
    QTest::addColumn<QString>("text");

    // No template before: a directory takes the slot file's name.
    QTest::newRow("a directory stands where the template goes")
        << NoStore::DirectoryInPlace
        << QStringLiteral("模板未能保存：模板文件的位置被一个同名文件夹占用。原有的模板保持不变。");
    // A template was stored, and the application directory goes away after the window has opened.
    QTest::newRow("the application directory is gone")
        << NoStore::ApplicationDirectoryGone
        << QStringLiteral("模板未能保存：程序所在的目录无法写入。原有的模板保持不变。");
}

// With no template left to fall back on, the failed store leaves an empty framed label.
void tst_Templates::storeFailureWithoutTemplate()
{
    QFETCH(NoStore, cause);
    QFETCH(QString, text);

    const int slot = 0;
    const QString target = m_appDir->filePath(texts::templateFiles[slot]);
    switch (cause) {
    case NoStore::DirectoryInPlace:
        // A directory bearing the slot file's name.
        QVERIFY(QDir(m_appDir->path()).mkdir(texts::templateFiles[slot]));
        break;
    case NoStore::ApplicationDirectoryGone: // stored, then lost with the directory
        QVERIFY(writeFile(target, fixtures::storedForm(kOldPicture)));
        break;
    }
    const QString candidatePath = m_pickDir->filePath(QStringLiteral("new.bmp"));
    QVERIFY(writeFile(candidatePath, fixtures::writeBmp(fixtures::picture(1016, 656, 6), 40)));
    auto window = openWindow(IniValues());
    QVERIFY(window);
    QLabel *label = WidgetInspector::slotLabel(*window, slot);
    // The directory is removed after the window opened, so the old template had been previewed. It
    // disappears with the directory and cannot be shown again.
    if (cause == NoStore::ApplicationDirectoryGone)
        QVERIFY(QDir(m_appDir->path()).removeRecursively());

    CALL(storeFailing(*window, slot, candidatePath, text));

    switch (cause) {
    case NoStore::DirectoryInPlace:
        // The directory stays in place, and no file appeared beside the ini.
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(QDir(m_appDir->path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("configTool.ini")});
        break;
    case NoStore::ApplicationDirectoryGone:
        // The store recreated nothing; the application directory is still absent.
        QVERIFY(!QFileInfo::exists(m_appDir->path()));
        break;
    }
    // The label is empty with a Box frame, even for ApplicationDirectoryGone, where it showed the
    // old template at first.
    QVERIFY(!hasPicture(label));
    QCOMPARE(label->frameShape(), QFrame::Box);
    QCOMPARE(WidgetInspector::imagePath(*window), candidatePath);
    QVERIFY(!WidgetInspector::bitmap(*window));
}

// Chooses and confirms `candidatePath` for `slot`; the store must fail with `text`.
void tst_Templates::storeFailing(Widget &window, int slot, const QString &candidatePath,
                                 const QString &text)
{
    // Three answers: the file, the confirmation and the error box.
    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(candidatePath));
    driver.then(DialogDriver::clickButton(texts::confirm));
    driver.then(DialogDriver::accept());
    WidgetInspector::slotButton(window, slot)->click();

    QCOMPARE(driver.pending(), 0);
    const QVector<SeenDialog> &seen = driver.seen();
    // The error is the third dialog, after the file dialog and the confirmation.
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[2].className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen[2].title, texts::attention);
    QCOMPARE(seen[2].text, text);
    QCOMPARE(seen[2].icon, int(QMessageBox::Critical));
    QVERIFY(seen[2].hasParent);
}

void tst_Templates::startupPreviews_data()
{
    // One flag per slot, in slot order 0 to 3. In these rows a 0 turns the slot off: flags 1, 0,
    // 0, 1 hide slots 1 and 2.
    QTest::addColumn<QVector<int>>("flags"); // BlackFront, BlackBack, EraseFront, EraseBack
    QTest::addColumn<QString>("orientations"); // L or P for each slot
    // Rows with every flag at 0 list no hidden slots and check the removed pages instead.
    QTest::addColumn<QVector<int>>("hiddenSlots"); // whose preview the configuration hides
    QTest::addColumn<QVector<int>>("removedPages"); // 1 print, 2 erase

    QTest::newRow("all four slots offered")
        << QVector<int>{1, 1, 1, 1} << "LPLP" << QVector<int>{} << QVector<int>{};
    QTest::newRow("portrait kValid.bmp")
        << QVector<int>{1, 1, 1, 1} << "PLPL" << QVector<int>{} << QVector<int>{};
    QTest::newRow("back print and front erase slots hidden")
        << QVector<int>{1, 0, 0, 1} << "LLPP" << QVector<int>{1, 2} << QVector<int>{};
    QTest::newRow("front print and back erase slots hidden")
        << QVector<int>{0, 1, 1, 0} << "PPLL" << QVector<int>{0, 3} << QVector<int>{};
    QTest::newRow("both template pages removed")
        << QVector<int>{0, 0, 0, 0} << "LPPL" << QVector<int>{} << QVector<int>{1, 2};
}

// Every stored template of the card size is previewed when the window opens, hidden slots too.
void tst_Templates::startupPreviews()
{
    QFETCH(QVector<int>, flags);
    QFETCH(QString, orientations);
    QFETCH(QVector<int>, hiddenSlots);
    QFETCH(QVector<int>, removedPages);

    for (int slot = 0; slot < 4; ++slot) {
        const bool portrait = orientations[slot] == QLatin1Char('P');
        const Picture p = portrait ? fixtures::picture(656, 1016, 10 + slot)
                                   : fixtures::picture(1016, 656, 10 + slot);
        // Every slot gets a card-size stored template, landscape or portrait according to its
        // letter in the row.
        QVERIFY(writeFile(m_appDir->filePath(texts::templateFiles[slot]), fixtures::storedForm(p)));
    }
    // The flags are passed in slot order.
    auto window = openWindow(IniValues().withFlags(flags[0], flags[1], flags[2], flags[3]));
    QVERIFY(window);

    for (int slot = 0; slot < 4; ++slot) {
        QLabel *label = WidgetInspector::slotLabel(*window, slot);
        // The file name tags a failure with its slot.
        QVERIFY2(hasPicture(label), qPrintable(texts::templateFiles[slot]));
        const bool portrait = orientations[slot] == QLatin1Char('P');
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(),
                 portrait ? kPortraitPreview : kLandscapePreview);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage(),
                 previewOf(m_appDir->filePath(texts::templateFiles[slot]), 4, 4));
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
    }
    // The slots the configuration turns off were really hidden; their previews loaded anyway.
    for (int slot : hiddenSlots)
        QVERIFY2(WidgetInspector::slotLabel(*window, slot)->isHidden(),
                 qPrintable(texts::templateFiles[slot]));
    Ui_Widget *ui = WidgetInspector::ui(*window);
    // Index 0 is unused, so the data's page numbers 1 and 2 index tab1 and tab2 directly.
    QWidget *const pages[] = {nullptr, ui->tab1, ui->tab2};
    for (int page : removedPages)
        QCOMPARE(ui->tabWidget->indexOf(pages[page]), -1);
}

void tst_Templates::startupWithoutPreviews_data()
{
    QTest::addColumn<NoTemplate>("stored");
    QTest::addColumn<QString>("maxL");
    QTest::addColumn<QString>("minL");

    QTest::newRow("nothing stored") << NoTemplate::Nothing << "1016"
                                    << "656";
    // The stored templates are 1016 by 656, but the card is now 1200 by 800, so none of them has
    // the card size.
    QTest::newRow("templates of the old size after MAXL and MINL change")
        << NoTemplate::OldSize << "1200"
        << "800";
    QTest::newRow("files that are no pictures") << NoTemplate::Garbage << "1016"
                                                << "656";
    QTest::newRow("directories in place of the files") << NoTemplate::Directories << "1016"
                                                       << "656";
    QTest::newRow("named pipes in place of the files") << NoTemplate::Pipes << "1016"
                                                       << "656";
    QTest::newRow("links to an endless device in place of the files")
        << NoTemplate::EndlessDevice << "1016"
        << "656";
}

// Without a stored template of the card size the labels stay as the form built them, silently.
void tst_Templates::startupWithoutPreviews()
{
    QFETCH(NoTemplate, stored);
    QFETCH(QString, maxL);
    QFETCH(QString, minL);

    for (int slot = 0; slot < 4; ++slot) {
        const QString path = m_appDir->filePath(texts::templateFiles[slot]);
        switch (stored) {
        case NoTemplate::Nothing:
            break;
        case NoTemplate::OldSize:
            // Pictures of 1016 by 656, which matches only the old card size.
            QVERIFY(writeFile(path, fixtures::storedForm(fixtures::picture(1016, 656, slot))));
            break;
        case NoTemplate::Garbage:
            QVERIFY(writeFile(path, "not a picture"));
            break;
        case NoTemplate::Directories:
            QVERIFY(QDir(m_appDir->path()).mkdir(texts::templateFiles[slot]));
            break;
        case NoTemplate::Pipes:
            // A named pipe with mode 0600 in place of each slot file.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case NoTemplate::EndlessDevice:
            // Each slot's name becomes a symbolic link to /dev/zero, whose reads never reach an
            // end.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        }
    }
    DialogDriver driver;
    // The cancel waits in the queue; any message box that appeared would be answered and recorded
    // in seen.
    driver.then(DialogDriver::cancel()); // would answer a message box, none may come
    auto window = openWindow(IniValues().withCardSize(maxL, minL));
    QVERIFY(window);
    // Gives queued events 20 ms to bring up a box that was posted rather than shown during
    // construction.
    QTest::qWait(20);
    QVERIFY(driver.seen().isEmpty());

    // The frames the form gives the labels: Box for slots 0 and 1, Panel for slots 2 and 3.
    const QVector<QFrame::Shape> asBuilt = {QFrame::Box, QFrame::Box, QFrame::Panel, QFrame::Panel};
    for (int slot = 0; slot < 4; ++slot) {
        QLabel *label = WidgetInspector::slotLabel(*window, slot);
        QVERIFY2(!hasPicture(label), qPrintable(texts::templateFiles[slot]));
        QCOMPARE(label->frameShape(), asBuilt[slot]);
    }
}

void tst_Templates::previewScale_data()
{
    QTest::addColumn<QString>("scaleX");
    QTest::addColumn<QString>("scaleY");
    QTest::addColumn<QSize>("previewSize"); // empty: an empty picture without a frame

    QTest::newRow("4 and 4") << "4"
                             << "4" << QSize(254, 164);
    // 1016 / 1.5 = 677 and 656 / 3 = 218. Fitting 1016 by 656 into 677 by 218 keeping proportions
    // gives a height of 218 and a width of 218 × 1016 / 656 = 337.
    QTest::newRow("1.5 and 3: fits the smaller side, keeps proportions") << "1.5"
                                                                         << "3" << QSize(337, 218);
    QTest::newRow("1 and 1: full size") << "1"
                                        << "1" << QSize(1016, 656);
    QTest::newRow("SCALE_X 0") << "0"
                               << "4" << QSize();
    QTest::newRow("SCALE_Y 0") << "4"
                               << "0" << QSize();
    QTest::newRow("negative divisor") << "-2"
                                      << "4" << QSize();
    // 656 / 700 truncates to 0, so the box has no height and the preview is empty.
    QTest::newRow("divisor larger than the picture") << "4"
                                                     << "700" << QSize();
    QTest::newRow("0.5 and 0.5: twice the size") << "0.5"
                                                 << "0.5" << QSize(2032, 1312);
    // Below 0.5 the preview stays at twice the picture's size.
    QTest::newRow("0.1 and 0.1: bounded at twice the size") << "0.1"
                                                            << "0.1" << QSize(2032, 1312);
    // 1016 / 0.0625 = 16256 wide but 656 / 4 = 164 high; the height decides, giving 254 by 164.
    QTest::newRow("0.0625 and 4: fits the smaller side") << "0.0625"
                                                         << "4" << QSize(254, 164);
    QTest::newRow("divisors so small the preview would be huge: bounded")
        << "0.0001"
        << "0.0001" << QSize(2032, 1312);
}

void tst_Templates::previewScale()
{
    QFETCH(QString, scaleX);
    QFETCH(QString, scaleY);
    QFETCH(QSize, previewSize);

    QVERIFY(writeFile(m_appDir->filePath(texts::templateFiles[0]),
                      fixtures::storedForm(fixtures::picture(1016, 656, 1))));
    auto window = openWindow(IniValues().withScale(scaleX, scaleY));
    QVERIFY(window);
    QLabel *label = WidgetInspector::slotLabel(*window, 0);

    // NoFrame in every row, including those without a picture: finding the stored template removes
    // the frame.
    QCOMPARE(label->frameShape(), QFrame::NoFrame);
    // Rows with an empty size expect no picture at all.
    if (previewSize.isEmpty()) {
        QVERIFY(!hasPicture(label));
    } else {
        QVERIFY(hasPicture(label));
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), previewSize);
    }
}

// With SCALE_X 0 no preview shows, but checking and storing still work.
void tst_Templates::scaleXZeroStillStores()
{
    const Picture p = fixtures::picture(656, 1016, 7);
    const QString candidatePath = m_pickDir->filePath(QStringLiteral("portrait.bmp"));
    // A portrait candidate with a top-down 124-byte header.
    QVERIFY(writeFile(candidatePath, fixtures::writeBmp(p, 124, true)));
    auto window = openWindow(IniValues().withScale(QStringLiteral("0"), QStringLiteral("4")));
    QVERIFY(window);
    QLabel *label = WidgetInspector::slotLabel(*window, 2);
    // Slot 2 starts as the form built it, with a Panel frame and no stored template.
    QCOMPARE(label->frameShape(), QFrame::Panel);

    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(candidatePath));
    driver.then(DialogDriver::clickButton(texts::confirm));
    WidgetInspector::slotButton(*window, 2)->click();

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.seen().size(), 2);
    // The stored bytes do not depend on the preview divisors.
    QCOMPARE(readFile(m_appDir->filePath(texts::templateFiles[2])), fixtures::storedForm(p));
    QVERIFY(!hasPicture(label));
    // The frame goes even though no picture is shown.
    QCOMPARE(label->frameShape(), QFrame::NoFrame);
}

// Placeholders in the application directory's name stay as they are in the slots' paths.
void tst_Templates::percentSignsInDirectoryName()
{
    // A directory whose name holds %1 and %2, inside the fixture's directory.
    const QString dir = m_appDir->filePath(QStringLiteral("cards %1 %2"));
    QVERIFY(QDir().mkpath(dir));
    const Picture old = fixtures::picture(1016, 656, 2);
    // Slot 1 already has a template here, so opening the window must preview it from this path.
    QVERIFY(writeFile(dir + QLatin1Char('/') + texts::templateFiles[1], fixtures::storedForm(old)));
    const Picture p = fixtures::picture(1016, 656, 3);
    const QString candidatePath = m_pickDir->filePath(QStringLiteral("new.bmp"));
    QVERIFY(writeFile(candidatePath, fixtures::writeBmp(p, 40)));

    auto window = openWindowIn(dir, IniValues());
    QVERIFY(window);
    // The window keeps `dir` even after openWindowIn set the fixture's directory back.
    QCOMPARE(WidgetInspector::appDir(*window), dir);
    QVERIFY(hasPicture(WidgetInspector::slotLabel(*window, 1)));

    DialogDriver driver;
    driver.then(DialogDriver::chooseFile(candidatePath));
    driver.then(DialogDriver::clickButton(texts::confirm));
    // Slot 0 is stored into the same directory.
    WidgetInspector::slotButton(*window, 0)->click();

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(readFile(dir + QLatin1Char('/') + texts::templateFiles[0]), fixtures::storedForm(p));
    // The ini written by openWindowIn, the new slot 0 file and the old slot 1 file.
    QCOMPARE(QDir(dir).entryList(QDir::Files),
             (QStringList{QStringLiteral("configTool.ini"), texts::templateFiles[0],
                          texts::templateFiles[1]}));
}

int main(int argc, char **argv)
{
    // Set before the QApplication exists, so the file dialog is Qt's own widget dialog rather than
    // the platform's.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    tst_Templates test;
    // qExec runs initTestCase first, then every test and data row between init and cleanup.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_templates.moc"
