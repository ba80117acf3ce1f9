/*
 * Reads a JSON text into a Value without recursion, so deep input does not use up the call stack
 * while it is read. Reader::run() loops over the tokens: expect says what may come next, scalar()
 * reads strings, numbers and words, and a '{' or '[' within the depth limit opens a Frame that
 * close() later turns into a value. deliver() puts a finished value into the enclosing Frame or,
 * when there is none, into result_, which ends the loop. The reading helpers share the position
 * p_, which fail() reports. jsonNestingWithin() is a separate scan that builds nothing.
 */
#include "state/json_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sorvil {
namespace {

class Reader {
  public:
    // At least one level, so that the outermost list or object gets a Frame. With 0 it would go
    // into deep_, whose values are not delivered, and result_ would stay empty.
    Reader(std::string_view text, int maxDepth) : t_(text), maxDepth_(std::max(1, maxDepth)) {}

    JsonText run() {
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
        Expect expect = Expect::Value;
        // Ends with the outermost value; text after it is not read.
        while (!result_) {
            if (!skipBlanks()) return fail("a comment is not closed");
            if (p_ >= t_.size())
                return fail(stack_.empty() ? "no value" : "the text ends inside a value");
            const char c = t_[p_];
            switch (expect) {
                case Expect::ValueOrClose:
                    if (c == ']') {
                        if (!close(false)) return fail("a ']' closes no list");
                        expect = Expect::CommaOrClose;
                        continue;
                    }
                    // Not a closing bracket, so an item must start here; a second comma in a row
                    // fails below as no value.
                    [[fallthrough]];
                case Expect::Value:
                    if (c == '{' || c == '[') {
                        // Beyond the depth limit a value is read through but not kept: one
                        // byte a level, and no value deep enough to exhaust the stack when it
                        // is destroyed.
                        if (!deep_.empty() || int(stack_.size()) >= maxDepth_) {
                            if (deep_.empty()) deepAt_ = p_;
                            // With maxDepth 2, "[[[1]]]" keeps two levels: the third bracket, at
                            // byte 2, goes here, deliver() drops the 1, and the result is [[]]
                            // with an error text beside it.
                            deep_.push_back(c);
                            ++p_;
                            expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                            continue;
                        }
                        stack_.push_back(Frame{c == '{'});
                        ++p_;
                        expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                        continue;
                    }
                    if (auto v = scalar()) {
                        deliver(std::move(*v));
                        expect = Expect::CommaOrClose;
                        continue;
                    }
                    return fail("a value was expected");
                case Expect::KeyOrClose:
                    if (c == '}') {
                        close(true);
                        expect = Expect::CommaOrClose;
                        continue;
                    }
                    if (c != '"') return fail("a key in quotes was expected");
                    // The key stays in its Frame while the value is read, however deep that value
                    // is, and deliver() picks it up once the value is complete.
                    if (!string(deep_.empty() ? stack_.back().key : deepKey_))
                        return fail("a key is not closed");
                    expect = Expect::Colon;
                    continue;
                case Expect::Colon:
                    if (c != ':') return fail("':' was expected after a key");
                    ++p_;
                    expect = Expect::Value;
                    continue;
                case Expect::CommaOrClose: {
                    // The deep brackets lie inside the Frames, so they are asked first. Without
                    // them stack_ cannot be empty here: a value finished outside any Frame has
                    // already ended the loop.
                    const bool object = deep_.empty() ? stack_.back().object : deep_.back() == '{';
                    if (c == ',') {
                        ++p_;
                        // A comma before the closing bracket or brace is passed over.
                        expect = object ? Expect::KeyOrClose : Expect::ValueOrClose;
                        continue;
                    }
                    if (c == (object ? '}' : ']')) {
                        close(object);
                        continue;
                    }
                    return fail(object ? "',' or '}' was expected" : "',' or ']' was expected");
                }
            }
        }
        // An error text set here comes along with a value, unlike in fail(), so an error alone
        // does not mean that reading failed.
        JsonText out{std::move(result_), {}, std::nullopt};
        if (deepAt_)
            out.error =
                QStringLiteral("a value nested deeper than %1 levels is left out (at byte %2)")
                    .arg(maxDepth_)
                    .arg(*deepAt_);
        return out;
    }

  private:
    enum class Expect { Value, ValueOrClose, KeyOrClose, Colon, CommaOrClose };
    // Only list or map is filled, as object says; key is the latest key read, waiting for its
    // value.
    struct Frame {
        bool object = false;
        ValueList list{};
        ValueMap map{};
        QString key{};
    };

    JsonText fail(const std::string& why) const {
        JsonText out{std::nullopt,
                     QString::fromStdString(why) + QStringLiteral(" (at byte %1)").arg(p_),
                     std::nullopt};
        // Members already complete in an outermost object are handed over despite the failure:
        // {"a":1,"b":[2 gives a = 1 but no b, as the open list was never delivered. A string cut
        // off by the end is kept as far as it goes, so {"a":"xy gives a = "xy".
        if (!stack_.empty() && stack_.front().object) {
            out.before = stack_.front().map;
            if (cutText_ && stack_.size() == 1) out.before->insert(stack_.front().key, *cutText_);
        }
        return out;
    }

    // An escaped surrogate half without its other half becomes U+FFFD, as in the sound filter
    // (and as it is written back, since UTF-8 cannot hold it).
    static void pairSurrogates(QString& s) {
        // Works on the whole string, since the two halves of a pair arrive as separate escapes. A
        // proper pair is stepped over together; a high half followed by a letter is replaced.
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                ++i;
            } else if (c.isSurrogate()) {
                s[i] = QChar::ReplacementCharacter;
            }
        }
    }

    // Not QString::fromUtf8, which drops a U+FEFF at the start of each piece.
    static QString utf8(const char* data, size_t size) {
        // Stateless, as each piece is decoded by itself. Pieces end only at a quote, a backslash
        // or the end of the text, and those two bytes never occur inside a longer UTF-8 sequence,
        // so no character is split between pieces.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(data, qsizetype(size)));
    }

    // Blanks, control characters and comments; false for a block comment left open.
    bool skipBlanks() {
        while (p_ < t_.size()) {
            // Unsigned, because where char is signed a byte from 0x80 up would be negative and
            // pass for a blank.
            const auto c = static_cast<unsigned char>(t_[p_]);
            if (c <= 0x20) {
                ++p_;
            } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '/') {
                const size_t end = t_.find('\n', p_ + 2);
                p_ = end == std::string_view::npos ? t_.size() : end + 1;
            } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '*') {
                const size_t end = t_.find("*/", p_ + 2);
                if (end == std::string_view::npos) return false;
                p_ = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }

    void deliver(Value v) {
        if (!deep_.empty()) return;  // inside a value too deep to keep
        if (stack_.empty()) {
            result_ = std::move(v);
            return;
        }
        Frame& top = stack_.back();
        if (top.object)
            top.map.insert(top.key, std::move(v));
        else
            top.list.push_back(std::move(v));
    }

    // Closes the innermost container when it is of that kind.
    bool close(bool object) {
        if (!deep_.empty()) {
            if ((deep_.back() == '{') != object) return false;
            ++p_;
            // The whole deep value is left out: its key reads as absent, a list loses the item.
            deep_.pop_back();
            return true;
        }
        if (stack_.empty() || stack_.back().object != object) return false;
        ++p_;
        // Taken off the stack before it is delivered, so that deliver() finds the enclosing Frame
        // on top and not this one.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        deliver(object ? Value(std::move(f.map)) : Value(std::move(f.list)));
        return true;
    }

    std::optional<Value> scalar() {
        const char c = t_[p_];
        if (c == '"') {
            QString s;
            if (!string(s)) {
                cutText_ = s;
                return std::nullopt;
            }
            return Value(s);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        for (auto [word, value] : {std::pair<std::string_view, Value>{"true", Value(true)},
                                   {"false", Value(false)},
                                   {"null", Value()}}) {
            // Only the start is compared: in "[truex]" the value true is read, and the x then
            // fails as neither comma nor bracket.
            if (t_.substr(p_, word.size()) == word) {
                p_ += word.size();
                return value;
            }
        }
        return std::nullopt;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The string at p_ (its opening quote) into out; false when it is not closed, with out
    // holding the text up to the end.
    bool string(QString& out) {
        out.clear();
        // run marks the first byte not yet copied to out. Plain text is copied a piece at a time,
        // up to the next quote or backslash.
        size_t run = ++p_;
        while (true) {
            const size_t stop = t_.find_first_of("\"\\", p_);
            if (stop == std::string_view::npos) {
                out += utf8(t_.data() + run, t_.size() - run);
                pairSurrogates(out);
                p_ = t_.size();
                return false;
            }
            out += utf8(t_.data() + run, stop - run);
            p_ = stop + 1;
            run = p_;
            if (t_[stop] == '"') {
                pairSurrogates(out);
                return true;
            }
            if (p_ >= t_.size()) return false;
            const char e = t_[p_];
            char16_t unit = 0;
            switch (e) {
                case 'b':
                    unit = u'\b';
                    break;
                case 'f':
                    unit = u'\f';
                    break;
                case 'n':
                    unit = u'\n';
                    break;
                case 'r':
                    unit = u'\r';
                    break;
                case 't':
                    unit = u'\t';
                    break;
                case 'u': {
                    int code = 0;
                    bool ok = p_ + 4 < t_.size();
                    for (size_t i = 1; ok && i <= 4; ++i) {
                        const int h = hex(t_[p_ + i]);
                        ok = h >= 0;
                        code = code * 16 + h;
                    }
                    // Surrogate halves pair up in the UTF-16 text as they come.
                    if (ok) {
                        out += QChar(char16_t(code));
                        p_ += 5;
                        run = p_;
                        continue;
                    }
                    unit = u'u';
                    break;
                }
                // run starts on the escaped character so that the next piece brings it along, and
                // p_ moves past it so that an escaped quote does not end the string.
                default:
                    // '"', '\\', '/' and any unknown escape: the character itself.
                    run = p_++;
                    continue;
            }
            out += QChar(unit);
            run = ++p_;
        }
    }

    std::optional<Value> number() {
        const size_t start = p_;
        // Tells whether it passed at least one digit. One is required after the sign, the point
        // and the exponent mark, so "-", "1." and "1e" are refused.
        auto digits = [this] {
            const size_t from = p_;
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9')
                ++p_;
            return p_ > from;
        };
        if (t_[p_] == '-') ++p_;
        const size_t intStart = p_;
        if (!digits()) return std::nullopt;
        const std::string_view intPart = t_.substr(intStart, p_ - intStart);
        bool real = false, negativeExponent = false;
        if (p_ < t_.size() && t_[p_] == '.') {
            ++p_;
            if (!digits()) return std::nullopt;
            real = true;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-'))
                negativeExponent = t_[p_++] == '-';
            if (!digits()) return std::nullopt;
            real = true;
        }
        const char* first = t_.data() + start;
        const char* last = t_.data() + p_;
        // Whole numbers stay integers while they fit 64 bits; 9223372036854775808 is one too large
        // and goes on to become a double. "1.0" and "1e2" are doubles from the start.
        if (!real) {
            std::int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) return Value(i);
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        // from_chars leaves d as it was and does not tell which end of the range was passed, so
        // the text is consulted: 1e400 becomes infinity, 1e-400 zero and -1e400 minus infinity.
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond a double: infinity when too large, zero when too small.
            const bool tiny = real && (negativeExponent ||
                                       intPart.find_first_not_of('0') == std::string_view::npos);
            d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            if (t_[start] == '-') d = -d;
        } else if (r.ec != std::errc()) {
            return std::nullopt;
        }
        return Value(d);
    }

    // A view, so the caller's text must outlive the run; strings put into the result are converted
    // copies.
    std::string_view t_;
    int maxDepth_;
    size_t p_ = 0;
    std::vector<Frame> stack_;
    std::optional<Value> result_;
    std::optional<QString> cutText_;  // a string value cut off by the end of the text
    std::string deep_;                // the open brackets beyond the depth limit
    QString deepKey_;                 // a key read inside them, not kept
    std::optional<size_t> deepAt_;    // where the first value too deep to keep began
};

}  // namespace

JsonText readJsonText(std::string_view text, int maxDepth) {
    return Reader(text, maxDepth).run();
}

bool jsonNestingWithin(std::string_view text, int limit) {
    // Counts open brackets outside strings and checks no grammar, so a '{' ended by a ']' counts
    // as closed. With limit 2, "[[1]]" passes and "[[[" stops at the third bracket.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored; a count below zero would let that
            // many extra levels pass later.
            --depth;
        }
    }
    return true;
}

}  // namespace sorvil
