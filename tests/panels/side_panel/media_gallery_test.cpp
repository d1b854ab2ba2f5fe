/*
 * Checks the media gallery from its text and size rules up to its place in the side panel. Pure
 * functions are tested with tables, the MediaGallery widget with simulated clicks and drops, and
 * SidePanel as the owner that stores inputs for each kind and forwards the gallery's signals. Data
 * goes in through setInputs or setGallery and wishes come out as signals; the gallery itself
 * imports and removes nothing in these tests. Items are built by helpers with made-up library
 * names, and real image files are written only where a thumbnail's pixels are compared.
 */
#include "panels/side_panel/media_gallery.h"
#include "panels/side_panel/media_gallery_layout.h"
#include "panels/side_panel/side_panel.h"
#include "panels/side_panel/side_panel_layout.h"
#include "theme/theme.h"

#include "widget_test.h"

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

// An empty file gives a scene with no background at all, not a background with an empty name; the
// kind is then ignored.
Scene sceneWith(const QString& kind, const QString& file)
{
    Scene scene;
    scene.title = u"A scene"_s;
    if (!file.isEmpty())
        scene.background = SceneBackground{kind, file, 0.0};
    return scene;
}

// The path points at no real file, which is enough because the tests compare names and paths.
// Without a thumbnail argument the item carries an empty thumbnail path.
MediaItem item(MediaKind kind, const QString& file, const QString& name, double seconds = 0.0,
               const QString& thumbnail = QString())
{
    return MediaItem{file, kind, name, seconds, u"/library/files/"_s + file, thumbnail};
}

// Library names: the SHA-256 of the content and the extension.
QString libraryName(char16_t digit, const char* extension)
{
    // Sixty-four hexadecimal digits are the length of a SHA-256 value, and one repeated digit
    // keeps the names readable in a failure. Different digits stand for different contents.
    return QString(64, QChar(digit)) + u'.' + QLatin1String(extension);
}

const QString pictureFile = libraryName(u'a', "png");
const QString clipFile = libraryName(u'b', "mp4");
const QString trackFile = libraryName(u'c', "m4a");

} // namespace

TEST(MediaGalleryLayout, LengthsReadLikeAClock)
{
    // Zero and negative lengths give no text, while a positive one shows at least one second, so
    // 0.4 reads 0:01. Rounding comes before the split into minutes: 59.6 becomes 60 and reads
    // 1:00, not 0:60. Minutes are padded only behind an hour, as in 3729 = 3600 + 2 * 60 + 9,
    // which reads 1:02:09.
    const struct {
        double seconds;
        const char16_t* text;
    } cases[] = {
        {0.0, u""}, // a picture has none
        {-1.0, u""},     {0.4, u"0:01"},   {3.0, u"0:03"},       {3.49, u"0:03"},
        {59.6, u"1:00"}, {125.0, u"2:05"}, {3600.0, u"1:00:00"}, {3729.0, u"1:02:09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media_gallery::lengthText(c.seconds), QString::fromUtf16(c.text)) << c.seconds;
}

TEST(MediaGalleryLayout, RailSectionsTextsAndProgress)
{
    // The rail also has entries that are not galleries, so the lookup returns an empty value for
    // them and callers must handle it.
    EXPECT_EQ(media_gallery::kindForRail(0), MediaKind::image);
    EXPECT_EQ(media_gallery::kindForRail(1), MediaKind::clip);
    EXPECT_EQ(media_gallery::kindForRail(2), std::nullopt) << "Voice is not a gallery";
    EXPECT_EQ(media_gallery::kindForRail(3), MediaKind::music);
    EXPECT_EQ(media_gallery::kindForRail(side_panel::agentView), std::nullopt);

    // The kind's own files come first in the dialog, then everything.
    for (const MediaKind kind : {MediaKind::image, MediaKind::clip, MediaKind::music}) {
        const media_gallery::Texts texts = media_gallery::texts(kind);
        ASSERT_EQ(texts.filters.size(), 2);
        EXPECT_EQ(texts.filters.last(), u"All files (*)");
    }
    EXPECT_TRUE(media_gallery::texts(MediaKind::image).filters.first().contains(u"*.jpg"));
    EXPECT_TRUE(media_gallery::texts(MediaKind::clip).filters.first().contains(u"*.mov"));
    EXPECT_TRUE(media_gallery::texts(MediaKind::music).filters.first().contains(u"*.mp3"));

    // The percentage is cut, not rounded: 0.426 shows 42%, so 100% cannot appear before the work
    // is done. Fractions outside 0 to 1 are clamped. The index counts from zero, so 1 of 3 reads
    // "2 of 3", and the counter is left out for a single file.
    EXPECT_EQ(media_gallery::progressText(u"clip.mp4"_s, 0.426, 0, 1), u"Importing clip.mp4 · 42%");
    EXPECT_EQ(media_gallery::progressText(u"b.mov"_s, 1.7, 1, 3),
              u"Importing 2 of 3 · b.mov · 100%");
    EXPECT_EQ(media_gallery::progressText(u"a.png"_s, -0.2, 0, 1), u"Importing a.png · 0%");

    // Empty paths are skipped, which is what QUrl::toLocalFile returns for a URL that is not
    // local. A repeated path is kept at its first place and the order stays as dropped.
    EXPECT_EQ(media_gallery::droppedFiles({u"/a.png"_s, QString(), u"/b.png"_s, u"/a.png"_s}),
              (QStringList{u"/a.png"_s, u"/b.png"_s}));

    // Two tiles, their gap and the scroll bar fit between the panel's margins and border.
    const QSize thumbnail = media_gallery::thumbnailSize(side_panel::width);
    EXPECT_LE(2 * thumbnail.width() + media_gallery::spacing + media_gallery::scrollBar +
                  2 * media_gallery::margin + media_gallery::border,
              side_panel::width);
    EXPECT_GE(thumbnail.width(), 120);
    EXPECT_EQ(thumbnail.height(), thumbnail.width() * 9 / 16);
}

TEST(MediaGalleryLayout, RemovingAFileInUseAsksFirst)
{
    const MediaItem picture = item(MediaKind::image, pictureFile, u"beach.png"_s);
    const MediaItem clip = item(MediaKind::clip, clipFile, u"waves.mp4"_s, 3.0);
    const MediaItem track = item(MediaKind::music, trackFile, u"tune.m4a"_s, 10.0);
    const Scene plain = sceneWith({}, {});
    const Scene onPicture = sceneWith(u"image"_s, pictureFile);
    const Scene onClip = sceneWith(u"clip"_s, clipFile);
    // A background given as a path (a payload's) is not the library file of the same name.
    const Scene onPath = sceneWith(u"image"_s, u"/photos/"_s + pictureFile);
    const MusicBed bed{track.file, -6.0};

    // An empty question means the file can be removed without asking. Scenes are named by their
    // place counted from one, so matches at indexes 0, 1 and 4 read "1, 2 and 5". A match needs
    // the exact stored file name, and the music bed is compared in the same way.
    const struct {
        const char* what;
        MediaItem item;
        QList<Scene> scenes;
        std::optional<MusicBed> music;
        std::optional<QString> question;
    } cases[] = {
        {"unused", picture, {plain, onClip, onPath}, bed, std::nullopt},
        {"one scene",
         picture,
         {plain, plain, onPicture},
         std::nullopt,
         u"Scene 3 uses this picture. Remove it from the library?"_s},
        {"two scenes",
         clip,
         {onClip, plain, onClip},
         std::nullopt,
         u"Scenes 1 and 3 use this clip. Remove it from the library?"_s},
        {"three scenes",
         picture,
         {onPicture, onPicture, plain, plain, onPicture},
         std::nullopt,
         u"Scenes 1, 2 and 5 use this picture. Remove it from the library?"_s},
        {"the music",
         track,
         {plain},
         bed,
         u"The project’s music uses this track. Remove it from the library?"_s},
        {"no project music", track, {plain}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media_gallery::removalQuestion(c.item, c.scenes, c.music), c.question) << c.what;
}

TEST(MediaGalleryLayout, ATileIsDraggedAsItsMediaDragOnly)
{
    const std::unique_ptr<QMimeData> data =
        media_gallery::dragData(item(MediaKind::clip, clipFile, u"waves.mp4"_s, 3.0));
    // Decoding the payload again tests the round trip, so the format may change as long as both
    // ends agree.
    const std::optional<MediaDrag> drag =
        MediaDrag::decode(data->data(QString::fromLatin1(mediaDragMimeType)));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->kind, MediaKind::clip);
    EXPECT_EQ(drag->file, clipFile);
    EXPECT_FALSE(data->hasText()) << "dropped on a text field it would type the name";
    // The gallery imports local file URLs that are dropped on it, so a tile carrying one could be
    // taken for a new file.
    EXPECT_FALSE(data->hasUrls());
}

class MediaGalleryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString thumbnail(const char* name, QColor colour)
    {
        // The image is 16:9 like the tiles. The test saves it as PNG, which loses nothing, so the
        // colour can later be compared exactly.
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        QString path = dir.filePath(QString::fromLatin1(name));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns a string.
        EXPECT_TRUE(image.save(path));
        return path;
    }

    static void drop(QWidget* target, const QList<QUrl>& urls)
    {
        // The data lives on the stack. That is enough because sendEvent returns only after the
        // event has been handled, so neither event outlives it.
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = QPointF(target->rect().center());
        // The enter event has to come first: Qt passes a drop on to the widget that accepted the
        // enter, and a drop without one goes nowhere.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
    }
};

TEST_F(MediaGalleryTest, ShowsTilesWithNameAndLengthOrTheEmptyState)
{
    MediaGallery gallery(AppTheme::dark(), MediaKind::clip);
    gallery.resize(side_panel::width, 600);
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    EXPECT_TRUE(gallery.emptyState()->isVisible());
    EXPECT_TRUE(gallery.tiles().isEmpty());
    EXPECT_EQ(gallery.importButton()->text(), u"Import clips…");

    GalleryInputs inputs;
    // The first item has a real thumbnail and the second none, so both ways of drawing a tile are
    // built.
    inputs.items = {
        item(MediaKind::clip, clipFile, u"waves.mp4"_s, 3.0, thumbnail("waves.png", Qt::red)),
        item(MediaKind::clip, libraryName(u'd', "mov"), u"<b>night</b>.mov"_s, 125.0)};
    gallery.setInputs(inputs);
    ASSERT_EQ(gallery.tiles().size(), 2);
    EXPECT_FALSE(gallery.emptyState()->isVisible());
    QWidget* first = gallery.tiles()[0];
    EXPECT_EQ(first->property("file").toString(), clipFile);
    EXPECT_EQ(first->findChild<QLabel*>(u"mediaName"_s)->text(), u"waves.mp4");
    EXPECT_EQ(first->findChild<QLabel*>(u"mediaLength"_s)->text(), u"0:03");
    // The poster frame covers the thumbnail: its middle is the picture's colour.
    const QImage shown = first->findChild<QLabel*>(u"mediaThumbnail"_s)->pixmap().toImage();
    // The middle pixel is taken because overlays and rounded corners would sit near the edges.
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::red));
    // A name is the user's text: shown as typed, never as markup.
    auto* second = gallery.tiles()[1]->findChild<QLabel*>(u"mediaName"_s);
    EXPECT_EQ(second->textFormat(), Qt::PlainText);
    EXPECT_EQ(gallery.tiles()[1]->findChild<QLabel*>(u"mediaLength"_s)->text(), u"2:05");

    // A picture shows no length.
    MediaGallery pictures(AppTheme::dark(), MediaKind::image);
    GalleryInputs one;
    one.items = {item(MediaKind::image, pictureFile, u"beach.png"_s)};
    pictures.setInputs(one);
    ASSERT_EQ(pictures.tiles().size(), 1);
    // The length label is left out altogether, not created with an empty text.
    EXPECT_EQ(pictures.tiles()[0]->findChild<QLabel*>(u"mediaLength"_s), nullptr);
}

TEST_F(MediaGalleryTest, ProgressAndRefusalsAreShownAsPlainText)
{
    MediaGallery gallery(AppTheme::dark(), MediaKind::image);
    gallery.resize(side_panel::width, 600);
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    EXPECT_FALSE(gallery.progressLabel()->isVisible());
    EXPECT_FALSE(gallery.refusalBox()->isVisible());

    GalleryInputs inputs;
    // The fields are the name, the fraction done, the zero-based index and the total, so index 1
    // of 2 is the last file.
    inputs.importing = GalleryProgress{u"big.png"_s, 0.5, 1, 2};
    inputs.busy = true;
    inputs.refusals = {u"<i>notes</i>.png is not a picture"_s, u"empty.png is empty"_s};
    gallery.setInputs(inputs);
    EXPECT_TRUE(gallery.progressLabel()->isVisible());
    EXPECT_EQ(gallery.progressLabel()->text(), u"Importing 2 of 2 · big.png · 50%");
    // The bar counts in thousandths, so a fraction of 0.5 stands at 500.
    EXPECT_EQ(gallery.progressBar()->value(), 500);
    ASSERT_TRUE(gallery.refusalBox()->isVisible());
    const QList<QLabel*> lines = gallery.refusalBox()->findChildren<QLabel*>(u"refusal"_s);
    ASSERT_EQ(lines.size(), 2);
    // The refusal quotes a file name, which may contain tags. They must appear letter by letter.
    EXPECT_EQ(lines[0]->text(), u"<i>notes</i>.png is not a picture");
    EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText);

    QSignalSpy dismissed(&gallery, &MediaGallery::refusalsDismissed);
    test::click(gallery.refusalBox()->findChild<QToolButton*>(u"dismissRefusals"_s));
    ASSERT_EQ(dismissed.count(), 1);
    // The signal names the gallery's kind, so a receiver serving several galleries knows whose
    // refusals to drop.
    EXPECT_EQ(dismissed[0][0].value<MediaKind>(), MediaKind::image);

    // Default inputs must undo everything the earlier ones showed, because setInputs describes the
    // whole state and not a change to it.
    gallery.setInputs({});
    EXPECT_FALSE(gallery.progressLabel()->isVisible());
    EXPECT_FALSE(gallery.refusalBox()->isVisible());
    // The old lines must be gone as children at once. Labels only marked with deleteLater would
    // still be found here, as the event loop has not run.
    EXPECT_TRUE(gallery.refusalBox()->findChildren<QLabel*>(u"refusal"_s).isEmpty());
}

TEST_F(MediaGalleryTest, DroppedFilesAreImportedAsTheGallerysKindAndTilesAskForRemoval)
{
    MediaGallery gallery(AppTheme::dark(), MediaKind::music);
    gallery.resize(side_panel::width, 600);
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    QSignalSpy imports(&gallery, &MediaGallery::importRequested);
    // A mixed drop gives one request with the local files in their order. The remote one is left
    // out and does not spoil the rest, and the space in the first name arrives unescaped.
    drop(&gallery, {QUrl::fromLocalFile(u"/music/a tune.mp3"_s),
                    QUrl(u"https://example.com/b.mp3"_s), QUrl::fromLocalFile(u"/music/b.wav"_s)});
    ASSERT_EQ(imports.count(), 1);
    EXPECT_EQ(imports[0][0].value<MediaKind>(), MediaKind::music);
    EXPECT_EQ(imports[0][1].toStringList(),
              (QStringList{u"/music/a tune.mp3"_s, u"/music/b.wav"_s}));
    drop(&gallery, {QUrl(u"https://example.com/b.mp3"_s)});
    EXPECT_EQ(imports.count(), 1) << "nothing local, nothing imported";

    GalleryInputs inputs;
    inputs.items = {item(MediaKind::music, trackFile, u"tune.m4a"_s, 10.0)};
    gallery.setInputs(inputs);
    ASSERT_EQ(gallery.tiles().size(), 1);
    QSignalSpy removals(&gallery, &MediaGallery::removeRequested);
    test::click(gallery.tiles()[0]->findChild<QToolButton*>(u"removeMedia"_s));
    ASSERT_EQ(removals.count(), 1);
    // The signal carries the whole item, so the receiver has the name and kind for its question as
    // well as the file.
    EXPECT_EQ(removals[0][0].value<MediaItem>().file, trackFile);
}

TEST_F(MediaGalleryTest, TheSidePanelKeepsEachGallerysFilesForWhenItOpens)
{
    SidePanel panel(AppTheme::dark());
    panel.resize(side_panel::width, 600);
    GalleryInputs pictures;
    pictures.items = {item(MediaKind::image, pictureFile, u"beach.png"_s)};
    // Set before any view is open, so the panel has to keep the inputs and hand them to the
    // gallery once it is shown.
    panel.setGallery(MediaKind::image, pictures);
    panel.showView(0);
    ASSERT_NE(panel.gallery(), nullptr);
    EXPECT_EQ(panel.gallery()->kind(), MediaKind::image);
    EXPECT_EQ(panel.gallery()->tiles().size(), 1);
    EXPECT_EQ(panel.titleLabel()->text(), u"IMAGES");

    // An update of another kind leaves the open gallery alone; its own is shown at once.
    GalleryInputs clips;
    clips.items = {item(MediaKind::clip, clipFile, u"waves.mp4"_s, 3.0)};
    panel.setGallery(MediaKind::clip, clips);
    EXPECT_EQ(panel.gallery()->tiles().size(), 1);
    pictures.items.append(item(MediaKind::image, libraryName(u'e', "jpg"), u"hill.jpg"_s));
    // The gallery is already open this time and must take the new list without another showView.
    panel.setGallery(MediaKind::image, pictures);
    EXPECT_EQ(panel.gallery()->tiles().size(), 2);

    QSignalSpy imports(&panel, &SidePanel::importRequested);
    panel.showView(1);
    ASSERT_NE(panel.gallery(), nullptr);
    // The clips arrived while the pictures were open, and this shows they were kept. The gallery
    // is fetched again after showView because each view has its own.
    EXPECT_EQ(panel.gallery()->tiles().size(), 1);
    // Emitted by hand, which tests the panel's forwarding without a file dialog.
    Q_EMIT panel.gallery()->importRequested(MediaKind::clip, {u"/x.mp4"_s});
    EXPECT_EQ(imports.count(), 1) << "the panel passes the gallery's actions on";

    panel.showView(2);
    // Switching to a view that is not a gallery must leave a null pointer, not the previous
    // gallery, so callers have to check it.
    EXPECT_EQ(panel.gallery(), nullptr) << "Voice keeps its note";
    EXPECT_NE(test::findShownLabel(panel, side_panel::voiceNote().title), nullptr);
}
