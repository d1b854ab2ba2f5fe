#pragma once

// The shape and size of a project's video: widescreen, vertical or square, at 720p, 1080p or
// 2160p (the short side), always 30 frames a second.

#include <QList>
#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace corvana {

enum class VideoAspect { widescreen, vertical, square };
enum class VideoSize { p720, p1080, p2160 };

// A name that is not one of the known aspects or sizes; the message names the value and the
// accepted ones.
class VideoFormatError final : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct VideoFormat {
    VideoAspect aspect = VideoAspect::widescreen;
    VideoSize size = VideoSize::p1080;

    static constexpr int fps = 30;

    // 16:9 1080p is 1920 x 1080, 9:16 1080p 1080 x 1920, 1:1 1080p 1080 x 1080; the short
    // side is 720, 1080 or 2160.
    [[nodiscard]] QSize pixels() const;
    // "1080 × 1920"
    [[nodiscard]] QString pixelsText() const;
    // "Vertical 9:16 · 1080p"
    [[nodiscard]] QString label() const;
    // What an exported file's name gets after the project's name: "" for 16:9 1080p (today's
    // name), else " (vertical)", " (square, 4K)", " (720p)" and the like; a draft render adds
    // "draft" (" (draft)", " (vertical, draft)").
    [[nodiscard]] QString fileNameSuffix(bool draft = false) const;

    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// Every format, widescreen first, each aspect's sizes from small to large: the order the
// studio offers them in.
QList<VideoFormat> allVideoFormats();

// "16:9", "9:16", "1:1"
QString aspectName(VideoAspect aspect);
// "720p", "1080p", "2160p"
QString sizeName(VideoSize size);
// Throw VideoFormatError for any other name.
VideoAspect aspectFromName(const QString& name);
VideoSize sizeFromName(const QString& name);

namespace video_format_json {

using Json = nlohmann::ordered_json;

// The format's keys, "aspect" and "size", read from a map that may hold neither (16:9 1080p),
// one or both. A key of the wrong JSON kind throws nlohmann::json::type_error; an unknown name
// throws VideoFormatError.
VideoFormat read(const Json& object);
// Adds "aspect" and "size" to `object`, after its keys.
void write(Json& object, const VideoFormat& format);

} // namespace video_format_json

} // namespace corvana
