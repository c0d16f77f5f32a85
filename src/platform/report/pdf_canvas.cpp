#include "platform/report/pdf_canvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <qrencode.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/text/encoding.h"

namespace report::detail {
namespace {

constexpr double kPtPerPx = 72.0 / 96.0;
constexpr double kPtPerMm = 72.0 / 25.4;

cairo_status_t discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct PngReader {
    const std::string* bytes;
    size_t pos = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->pos + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

// Width and height from a JPEG's start-of-frame segment.
bool jpegSize(std::string_view b, int& w, int& h) {
    size_t i = 2;
    while (i + 9 < b.size()) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return false;
        const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
        const size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            h = (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
            w = (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
            return w > 0 && h > 0;
        }
        i += 2 + len;
    }
    return false;
}

uint32_t le(std::string_view b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

// An uncompressed Windows bitmap (1, 4, 8, 24 or 32 bits a pixel), as older templates embed logos.
cairo_surface_t* decodeBmp(std::string_view b) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return nullptr;
    const uint32_t offBits = le(b, 10, 4), infoSize = le(b, 14, 4);
    const int32_t width = static_cast<int32_t>(le(b, 18, 4)), rawHeight = static_cast<int32_t>(le(b, 22, 4));
    const int bits = static_cast<int>(le(b, 28, 2));
    const uint32_t compression = le(b, 30, 4);
    const int height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000 || (compression != 0 && compression != 3))
        return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    if (offBits + stride * height > b.size()) return nullptr;
    const size_t palette = 14 + infoSize;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* out = cairo_image_surface_get_data(s);
    const int outStride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        const size_t row = offBits + stride * size_t(rawHeight < 0 ? y : height - 1 - y);
        auto* px = reinterpret_cast<uint32_t*>(out + size_t(y) * outStride);
        for (int x = 0; x < width; ++x) {
            uint32_t bgr = 0;
            if (bits >= 24) {
                bgr = le(b, row + size_t(x) * (bits / 8), 3);
            } else {
                const size_t bit = size_t(x) * bits;
                const unsigned char byte = static_cast<unsigned char>(b[row + bit / 8]);
                const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (palette + index * 4 + 3 < offBits) bgr = le(b, palette + index * 4, 3);
            }
            px[x] = bgr;  // cairo's RGB24 is 0x00RRGGBB, the bitmap's bytes are B, G, R
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// The HTML subset memos may carry, as pango markup: <b> <i> <u> <s> <sub> <sup> <font color>
// and <br>; other tags are dropped, unbalanced ones closed, and all other text escaped.
std::string htmlToMarkup(std::string_view s) {
    std::string out;
    std::vector<std::string> open;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<') {
            const size_t end = s.find('>', i);
            size_t p = i + 1;
            const bool closing = p < s.size() && s[p] == '/';
            if (closing) ++p;
            size_t q = p;
            while (q < s.size() && std::isalpha(static_cast<unsigned char>(s[q]))) ++q;
            if (end != std::string_view::npos && q > p) {
                std::string tag(s.substr(p, q - p));
                for (char& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (tag == "strike") tag = "s";
                const std::string_view attrs = s.substr(q, end - q);
                i = end;
                if (tag == "br") {
                    out += '\n';
                } else if (closing) {
                    if (!open.empty() && open.back() == tag) {
                        out += tag == "font" ? "</span>" : "</" + tag + ">";
                        open.pop_back();
                    }
                } else if (tag == "b" || tag == "i" || tag == "u" || tag == "s" || tag == "sub" || tag == "sup") {
                    out += "<" + tag + ">";
                    open.push_back(tag);
                } else if (tag == "font") {
                    std::string color;
                    if (size_t at = attrs.find("color="); at != std::string_view::npos) {
                        size_t v = at + 6;
                        const char quote = v < attrs.size() && (attrs[v] == '"' || attrs[v] == '\'') ? attrs[v++] : 0;
                        while (v < attrs.size() && attrs[v] != quote && attrs[v] != ' ')
                            if (std::isalnum(static_cast<unsigned char>(attrs[v])) || attrs[v] == '#')
                                color += attrs[v++];
                            else ++v;
                    }
                    out += color.empty() ? "<span>" : "<span foreground=\"" + color + "\">";
                    open.push_back("font");
                }
                continue;
            }
        }
        if (c == '&') {
            const size_t semi = s.find(';', i);
            const std::string_view ent =
                semi == std::string_view::npos ? std::string_view() : s.substr(i + 1, semi - i - 1);
            if (ent == "amp" || ent == "lt" || ent == "gt" || ent == "quot" || ent == "apos") {
                out += s.substr(i, semi - i + 1);
                i = semi;
            } else if (ent == "nbsp") {
                out += "&#160;";
                i = semi;
            } else {
                out += "&amp;";
            }
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    while (!open.empty()) {
        out += open.back() == "font" ? "</span>" : "</" + open.back() + ">";
        open.pop_back();
    }
    return out;
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// A code's modules as a 1-bit image, set where the module is dark.
cairo_surface_t* moduleBitmap(const QRcode& code) {
    const int n = code.width;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A1, n, n);  // all clear
    unsigned char* data = cairo_image_surface_get_data(s);
    if (!data) return s;  // a surface in error draws nothing
    const int stride = cairo_image_surface_get_stride(s);
    for (int r = 0; r < n; ++r) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(r) * stride);
        for (int c = 0; c < n; ++c)
            if (code.data[r * n + c] & 1)  // the first pixel of a word is its low bit on a little-endian machine
                row[c / 32] |= std::endian::native == std::endian::little ? uint32_t(1) << (c % 32)
                                                                          : uint32_t(0x80000000u) >> (c % 32);
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// Pango units of a length from the template; a damaged file's absurd value must not overflow them.
int pangoUnits(double v, double least = -100000) {
    if (!(v >= least)) v = least;
    return static_cast<int>(std::min(v, 100000.0) * PANGO_SCALE);
}

}  // namespace

// What text costs to set up, kept for the renderings that follow: fonts (a font map of its own),
// a pango context and the texts laid out so far. Shaping is most of what a memo costs, and a
// template's labels and what its documents share (the issuer, the customer, the currency) come
// again in every rendering. A canvas takes an engine from the pool for its whole rendering and
// gives it back: pango's objects are never used by two threads at once, and an engine passes from
// one thread to another only through the pool's lock, so that a thread that lives for one
// connection still finds its fonts loaded.
// The context is set up once, for the scale and options every canvas draws with: updating it
// again would lay every kept layout out anew. The kept layouts are bounded: when the recent ones
// reach the budget, the older ones are let go and the recent ones become the older.
class TextEngine {
public:
    struct Entry {
        PangoLayout* layout = nullptr;
        bool markupFailed = false;  // HTML text printed as plain text
    };

    // An engine no other canvas is using: an idle one from the pool, or a new one.
    static std::unique_ptr<TextEngine> take() {
        Pool& p = pool();
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if (!p.idle.empty()) {
                std::unique_ptr<TextEngine> e = std::move(p.idle.back());
                p.idle.pop_back();
                return e;
            }
        }
        return std::unique_ptr<TextEngine>(new TextEngine);
    }

    // Back into the pool, or let go when the pool holds as many as renderings usually run at once.
    static void giveBack(std::unique_ptr<TextEngine> e) {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.idle.size() < kIdleKept) p.idle.push_back(std::move(e));
    }

    ~TextEngine() {
        release(recent_);
        release(older_);
        g_object_unref(context_);
        g_object_unref(fonts_);
    }
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    PangoContext* context() const { return context_; }

    // The layout kept under `key`, or null.
    const Entry* find(const std::string& key) {
        if (auto it = recent_.find(key); it != recent_.end()) return &it->second;
        auto old = older_.find(key);
        if (old == older_.end()) return nullptr;
        auto node = older_.extract(old);
        recentCost_ += cost(node.key());
        return &recent_.insert(std::move(node)).position->second;
    }

    // Keeps the layout (taking the caller's reference) and returns it.
    const Entry* keep(const std::string& key, Entry e) {
        if (recentCost_ >= kBudget) {
            release(older_);
            older_.swap(recent_);
            recentCost_ = 0;
        }
        recentCost_ += cost(key);
        return &recent_.insert_or_assign(key, e).first->second;
    }

private:
    static constexpr size_t kBudget = size_t(2) << 20;  // about 2 MB of layouts in each of the two
    static constexpr size_t kIdleKept = 16;

    struct Pool {
        std::mutex mutex;
        std::vector<std::unique_ptr<TextEngine>> idle;
    };
    // One per process, never destroyed: renderings may still run while the process ends.
    static Pool& pool() {
        static Pool* p = new Pool;
        return *p;
    }

    TextEngine() : fonts_(pango_cairo_font_map_new()), context_(pango_font_map_create_context(fonts_)) {
        // Unhinted metrics, so that text measured while laying out fits the same way when drawn,
        // and glyphs at their exact advances rather than at whole pixels.
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context_, fo);
        cairo_font_options_destroy(fo);
        pango_context_set_round_glyph_positions(context_, FALSE);
        // The canvas scale and a PDF surface's own options.
        cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(discard, nullptr, 100, 100);
        cairo_t* cr = cairo_create(pdf);
        cairo_scale(cr, kPtPerPx, kPtPerPx);
        pango_cairo_update_context(cr, context_);
        cairo_destroy(cr);
        cairo_surface_destroy(pdf);
    }

    // What a layout holds, roughly: its text with attributes, glyphs and lines.
    static size_t cost(const std::string& key) { return 1024 + 64 * key.size(); }
    static void release(std::unordered_map<std::string, Entry>& m) {
        for (auto& [key, e] : m) g_object_unref(e.layout);
        m.clear();
    }

    PangoFontMap* fonts_;
    PangoContext* context_;
    std::unordered_map<std::string, Entry> recent_, older_;
    size_t recentCost_ = 0;
};

namespace {

// Everything of a memo and its text that shapes the layout, as a key of TextEngine.
std::string layoutKey(const View& v, const std::string& s, double width) {
    const int numbers[] = {pangoUnits(v.font.size, 0), v.wordWrap && width > 0 ? pangoUnits(width) : -1,
                           pangoUnits(v.lineSpacing),
                           int(v.font.bold) | int(v.font.italic) << 1 | int(v.font.underline) << 2 |
                               int(v.font.strikeout) << 3 | int(v.html) << 4,
                           static_cast<int>(v.halign)};
    std::string key;
    key.reserve(v.font.family.size() + sizeof numbers + s.size() + 1);
    key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    key += v.font.family;
    key += '\0';
    key += s;
    return key;
}

}  // namespace

struct PdfCanvas::Impl {
    LogLine log;
    Findings* findings = nullptr;
    std::string out;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::unique_ptr<TextEngine> text = TextEngine::take();

    ~Impl() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        TextEngine::giveBack(std::move(text));
    }

    // The layout of `s` in memo `v` at `width`: kept from an earlier rendering or measurement, or
    // made and kept.
    const TextEngine::Entry& layoutOf(const View& v, const std::string& s, double width) {
        const std::string key = layoutKey(v, s, width);
        if (const TextEngine::Entry* e = text->find(key)) return *e;
        return *text->keep(key, layout(v, s, width));
    }

    TextEngine::Entry layout(const View& v, const std::string& s, double width) {
        PangoLayout* l = pango_layout_new(text->context());
        PangoFontDescription* fd = pango_font_description_new();
        pango_font_description_set_family(fd, v.font.family.c_str());
        pango_font_description_set_absolute_size(fd, pangoUnits(v.font.size, 0));
        pango_font_description_set_weight(fd, v.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(fd, v.font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(l, fd);
        pango_font_description_free(fd);
        PangoAttrList* attrs = pango_attr_list_new();
        // A seal or a cadena broken over lines must not gain hyphens that are not in it.
        pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
        if (v.font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (v.font.strikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(l, attrs);
        pango_attr_list_unref(attrs);
        if (v.wordWrap && width > 0) {
            pango_layout_set_width(l, pangoUnits(width));
            // Text wraps at its blanks. Text without one (a seal, a cadena) fills each line to
            // the width: a break at its "/" or "+" would leave lines short and hide where it wraps.
            const bool blank = s.find_first_of(" \t\n") != std::string::npos;
            pango_layout_set_wrap(l, blank ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_CHAR);
        }
        pango_layout_set_spacing(l, pangoUnits(v.lineSpacing));
        switch (v.halign) {
            case HAlign::Right: pango_layout_set_alignment(l, PANGO_ALIGN_RIGHT); break;
            case HAlign::Center: pango_layout_set_alignment(l, PANGO_ALIGN_CENTER); break;
            case HAlign::Block: pango_layout_set_justify(l, TRUE); break;
            case HAlign::Left: break;
        }
        const std::string valid = text::isValidUtf8(s) ? s : text::toUtf8Replacing(s);
        bool marked = false;
        if (v.html) {
            const std::string markup = htmlToMarkup(valid);
            marked = pango_parse_markup(markup.data(), static_cast<int>(markup.size()), 0, nullptr, nullptr, nullptr,
                                        nullptr);
            if (marked) pango_layout_set_markup(l, markup.data(), static_cast<int>(markup.size()));
        }
        if (!marked) pango_layout_set_text(l, valid.data(), static_cast<int>(valid.size()));
        return {l, v.html && !marked};
    }

    void pen(const Frame& f) {
        setColor(cr, f.color.none ? Color::rgb(0, 0, 0) : f.color);
        const double w = std::max(0.1, f.width);
        cairo_set_line_width(cr, f.style == LineStyle::Double ? w / 3 : w);
        const double dash[] = {3 * w, 1 * w}, dot[] = {w, w}, dashDot[] = {3 * w, w, w, w};
        switch (f.style) {
            case LineStyle::Dash: cairo_set_dash(cr, dash, 2, 0); break;
            case LineStyle::Dot: cairo_set_dash(cr, dot, 2, 0); break;
            case LineStyle::DashDot: cairo_set_dash(cr, dashDot, 4, 0); break;
            default: cairo_set_dash(cr, nullptr, 0, 0); break;
        }
    }

    void frame(const Item& it) {
        const Frame& f = it.view->frame;
        if (!f.lines || f.color.none) return;
        pen(f);
        auto line = [&](double x1, double y1, double x2, double y2) {
            cairo_move_to(cr, x1, y1);
            cairo_line_to(cr, x2, y2);
            if (f.style == LineStyle::Double) {
                // Two thin strokes a line width apart, across the direction of the line.
                const double d = std::max(0.1, f.width) / 3, dx = (y1 == y2) ? 0 : d, dy = (y1 == y2) ? d : 0;
                cairo_move_to(cr, x1 + 2 * dx, y1 + 2 * dy);
                cairo_line_to(cr, x2 + 2 * dx, y2 + 2 * dy);
            }
        };
        // The sides as separate pieces of one path, stroked once: each piece starts its own dashes.
        if (f.lines & 1) line(it.x, it.y, it.x, it.y + it.h);
        if (f.lines & 2) line(it.x + it.w, it.y, it.x + it.w, it.y + it.h);
        if (f.lines & 4) line(it.x, it.y, it.x + it.w, it.y);
        if (f.lines & 8) line(it.x, it.y + it.h, it.x + it.w, it.y + it.h);
        cairo_stroke(cr);
    }

    void fill(const Item& it) {
        if (it.view->fill.none) return;
        setColor(cr, it.view->fill);
        cairo_rectangle(cr, it.x, it.y, it.w, it.h);
        cairo_fill(cr);
    }

    void memo(const Item& it) {
        const View& v = *it.view;
        fill(it);
        if (!it.text.empty()) {
            // Texts are UTF-8 by now; a byte that is not is drawn as U+FFFD, never guessed at.
            if (findings && !text::isValidUtf8(it.text)) {
                findings->unconvertible.push_back(v.name + ": " + text::toUtf8Replacing(it.text));
                if (log) log(v.name + ": bytes that are no UTF-8 (printed as U+FFFD)");
            }
            const double width = it.w - 2 * v.gapX;
            const TextEngine::Entry& e = layoutOf(v, it.text, width);
            if (e.markupFailed && log) log(v.name + ": HTML text that could not be read (printed as plain text)");
            PangoLayout* l = PANGO_LAYOUT(g_object_ref(e.layout));  // held while drawn, whatever the engine lets go
            int pw = 0, ph = 0;
            pango_layout_get_size(l, &pw, &ph);
            const double th = double(ph) / PANGO_SCALE;
            double y = it.y + v.gapY;
            if (v.valign == VAlign::Center) y = it.y + (it.h - th) / 2;
            else if (v.valign == VAlign::Bottom) y = it.y + it.h - v.gapY - th;
            double x = it.x + v.gapX;
            if (!v.wordWrap) {
                // Unwrapped text is aligned by its own width inside the memo.
                const double tw = double(pw) / PANGO_SCALE;
                if (v.halign == HAlign::Right) x = it.x + it.w - v.gapX - tw;
                else if (v.halign == HAlign::Center) x = it.x + (it.w - tw) / 2;
            }
            // Text is cut off at the memo's edges; text whose ink lies inside needs no cutting.
            PangoRectangle ink;
            pango_layout_get_extents(l, &ink, nullptr);
            const double ix = x + double(ink.x) / PANGO_SCALE, iy = y + double(ink.y) / PANGO_SCALE;
            const double inkRight = ix + double(ink.width) / PANGO_SCALE,
                         inkBottom = iy + double(ink.height) / PANGO_SCALE;
            // Whether the ink lies inside the memo grown by `margin` on every side.
            const auto within = [&](double margin) {
                return ix >= it.x - margin && iy >= it.y - margin && inkRight <= it.x + it.w + margin &&
                       inkBottom <= it.y + it.h + margin;
            };
            const bool inside = within(0);
            // Ink past the memo by more than a hair is text the reader does not see.
            if (!inside && findings && !within(0.75)) {
                findings->cut.push_back(v.name + ": " + it.text);
                if (log) log(v.name + ": text larger than its memo (cut off)");
            }
            if (!inside) {
                cairo_save(cr);
                cairo_rectangle(cr, it.x, it.y, it.w, it.h);
                cairo_clip(cr);
            }
            setColor(cr, v.font.color);
            cairo_move_to(cr, x, y);
            pango_cairo_show_layout(cr, l);
            if (!inside) cairo_restore(cr);
            g_object_unref(l);
        }
        frame(it);
    }

    void line(const Item& it) {
        const View& v = *it.view;
        pen(v.frame);
        cairo_move_to(cr, it.x, it.y);
        if (v.diagonal || (it.w != 0 && it.h != 0)) cairo_line_to(cr, it.x + it.w, it.y + it.h);
        else if (it.w != 0) cairo_line_to(cr, it.x + it.w, it.y);
        else cairo_line_to(cr, it.x, it.y + it.h);
        cairo_stroke(cr);
    }

    void shape(const Item& it) {
        const View& v = *it.view;
        const double x = it.x, y = it.y, w = it.w, h = it.h;
        cairo_new_path(cr);
        switch (v.shape) {
            case ShapeKind::Ellipse:
                cairo_save(cr);
                cairo_translate(cr, x + w / 2, y + h / 2);
                cairo_scale(cr, std::max(w, 0.01) / 2, std::max(h, 0.01) / 2);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
                break;
            case ShapeKind::RoundRectangle: {
                const double r = std::min({w, h, 20.0}) / 4;
                cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
                cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
                cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
                cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr);
                break;
            }
            case ShapeKind::Triangle:
                cairo_move_to(cr, x + w / 2, y);
                cairo_line_to(cr, x + w, y + h);
                cairo_line_to(cr, x, y + h);
                cairo_close_path(cr);
                break;
            case ShapeKind::Diamond:
                cairo_move_to(cr, x + w / 2, y);
                cairo_line_to(cr, x + w, y + h / 2);
                cairo_line_to(cr, x + w / 2, y + h);
                cairo_line_to(cr, x, y + h / 2);
                cairo_close_path(cr);
                break;
            case ShapeKind::Diagonal1:
                cairo_move_to(cr, x, y + h);
                cairo_line_to(cr, x + w, y);
                break;
            case ShapeKind::Diagonal2:
                cairo_move_to(cr, x, y);
                cairo_line_to(cr, x + w, y + h);
                break;
            case ShapeKind::Rectangle: cairo_rectangle(cr, x, y, w, h); break;
        }
        if (!v.fill.none) {
            setColor(cr, v.fill);
            cairo_fill_preserve(cr);
        }
        pen(v.frame);
        cairo_stroke(cr);
    }

    cairo_surface_t* image(const std::string& bytes, const std::string& object) {
        const size_t png = bytes.find("\x89PNG\r\n\x1a\n");
        if (png != std::string::npos) {
            const std::string data = bytes.substr(png);
            PngReader r{&data};
            cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &r);
            if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
            cairo_surface_destroy(s);
        }
        const size_t jpg = bytes.find("\xFF\xD8\xFF");
        int w = 0, h = 0;
        if (jpg != std::string::npos && jpg < 64 && jpegSize(std::string_view(bytes).substr(jpg), w, h)) {
            // The PDF takes the JPEG as it is; the surface only carries its size.
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
            auto* copy = new std::string(bytes.substr(jpg));
            cairo_surface_set_mime_data(
                s, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
                [](void* p) { delete static_cast<std::string*>(p); }, copy);
            return s;
        }
        const size_t bmp = bytes.find("BM");
        if (bmp != std::string::npos && bmp < 64)
            if (cairo_surface_t* s = decodeBmp(std::string_view(bytes).substr(bmp))) return s;
        if (log) log(object + ": picture in a format other than PNG, JPEG or BMP (not printed)");
        return nullptr;
    }

    void picture(const Item& it) {
        fill(it);
        if (it.image && !it.image->empty()) {
            if (cairo_surface_t* img = image(*it.image, it.view->name)) {
                const double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
                double sx = it.w / iw, sy = it.h / ih;
                if (!it.view->stretchPicture) sx = sy = 1;
                else if (it.view->keepAspect) sx = sy = std::min(sx, sy);
                double x = it.x, y = it.y;
                if (it.view->center) x += (it.w - iw * sx) / 2, y += (it.h - ih * sy) / 2;
                cairo_save(cr);
                cairo_rectangle(cr, it.x, it.y, it.w, it.h);
                cairo_clip(cr);
                cairo_translate(cr, x, y);
                cairo_scale(cr, sx, sy);
                cairo_set_source_surface(cr, img, 0, 0);
                cairo_paint(cr);
                cairo_restore(cr);
                cairo_surface_destroy(img);
            }
        }
        frame(it);
    }

    void qr(const Item& it) {
        fill(it);
        if (!it.text.empty()) {
            static const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
            QRcode* code = QRcode_encodeData(static_cast<int>(it.text.size()),
                                             reinterpret_cast<const unsigned char*>(it.text.data()), 0,
                                             levels[std::clamp(it.view->errorLevel, 0, 3)]);
            if (!code) {
                if (log) log(it.view->name + ": the text does not fit a QR code (not printed)");
            } else {
                const int n = code->width, quiet = std::max(0, it.view->quietZone);
                const double module = std::min(it.w, it.h) / (n + 2 * quiet);
                const double x0 = it.x + quiet * module, y0 = it.y + quiet * module;
                // One pixel a module, painted through as a stencil without smoothing: the PDF holds a
                // few hundred bytes of bitmap, where a path of the dark squares is most of the page's
                // content and of its writing time.
                cairo_surface_t* bits = moduleBitmap(*code);
                cairo_save(cr);
                cairo_translate(cr, x0, y0);
                cairo_scale(cr, module, module);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_pattern_t* mask = cairo_pattern_create_for_surface(bits);
                cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
                cairo_mask(cr, mask);
                cairo_pattern_destroy(mask);
                cairo_restore(cr);
                cairo_surface_destroy(bits);
                QRcode_free(code);
            }
        }
        frame(it);
    }
};

PdfCanvas::PdfCanvas(LogLine log, Findings* findings) : impl_(std::make_unique<Impl>()) {
    impl_->log = std::move(log);
    impl_->findings = findings;
    impl_->surface = cairo_pdf_surface_create_for_stream(appendBytes, &impl_->out, 210 * kPtPerMm, 297 * kPtPerMm);
    impl_->cr = cairo_create(impl_->surface);
    cairo_scale(impl_->cr, kPtPerPx, kPtPerPx);
}

PdfCanvas::~PdfCanvas() = default;

double PdfCanvas::measure(const View& v, const std::string& text, double width) {
    if (text.empty()) return 0;
    int w = 0, h = 0;
    pango_layout_get_size(impl_->layoutOf(v, text, width).layout, &w, &h);
    return double(h) / PANGO_SCALE;
}

std::string PdfCanvas::finish(const std::vector<OutputPage>& pages) {
    cairo_t* cr = impl_->cr;
    for (const OutputPage& p : pages) {
        cairo_pdf_surface_set_size(impl_->surface, p.widthMm * kPtPerMm, p.heightMm * kPtPerMm);
        cairo_identity_matrix(cr);
        cairo_scale(cr, kPtPerPx, kPtPerPx);
        for (const Item& it : p.items) {
            switch (it.view->kind) {
                case View::Kind::Memo: impl_->memo(it); break;
                case View::Kind::Line: impl_->line(it); break;
                case View::Kind::Shape: impl_->shape(it); break;
                case View::Kind::Picture: impl_->picture(it); break;
                case View::Kind::QrCode: impl_->qr(it); break;
            }
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    impl_->cr = nullptr;
    cairo_surface_finish(impl_->surface);
    const cairo_status_t st = cairo_surface_status(impl_->surface);
    if (st != CAIRO_STATUS_SUCCESS) throw Error(std::string("PDF could not be written: ") + cairo_status_to_string(st));
    return std::move(impl_->out);
}

}  // namespace report::detail
