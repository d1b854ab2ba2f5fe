#include "cli.h"

namespace corvana::cli {

namespace {

bool endsString(char32_t c)
{
    return c == 0x07 || c == 0x9C; // BEL or the 8-bit string terminator
}

} // namespace

// Outside text must not drive the terminal: an escape sequence in a model's reply can set the
// window title, write the clipboard (OSC 52) or clear the screen. Whole sequences go, not just
// their ESC, so no parameters are left behind as litter.
QString terminalText(const QString& text)
{
    const QList<uint> in = text.toUcs4();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const auto skipString = [&] { // up to BEL or ST (ESC \ or 0x9C), both included
        while (i < in.size()) {
            const char32_t c = in[i++];
            if (endsString(c))
                return;
            if (c == 0x1B && i < in.size() && in[i] == u'\\') {
                ++i;
                return;
            }
        }
    };
    const auto skipControlSequence = [&] { // parameters and intermediates, then the final byte
        while (i < in.size()) {
            const char32_t c = in[i++];
            if (c >= 0x40 && c <= 0x7E)
                return;
            if (c < 0x20 || c > 0x7E) {
                --i; // cut short: what follows is judged on its own
                return;
            }
        }
    };
    while (i < in.size()) {
        const char32_t c = in[i++];
        if (c == 0x1B) {
            if (i >= in.size())
                break;
            const char32_t next = in[i];
            if (next < 0x20)
                continue; // a lone ESC; the control after it is judged on its own
            ++i;
            if (next == u'[') {
                skipControlSequence();
            } else if (next == u']' || next == u'P' || next == u'X' || next == u'^' ||
                       next == u'_') {
                skipString();
            } else if (next <= 0x2F) { // intermediates, then one final character
                while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2F)
                    ++i;
                if (i < in.size())
                    ++i;
            } // else a two-character sequence such as ESC c, gone whole
            continue;
        }
        if (c == 0x9B) {
            skipControlSequence();
            continue;
        }
        if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            skipString();
            continue;
        }
        if (c == u'\n' || c == u'\t')
            out.append(QChar(c));
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue; // other C0 and C1 controls, DEL
        else
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

} // namespace corvana::cli
