/*
 * Turns the text of the settings into board IDs, fault rules and a transfer rate, and decides
 * which exchanges a rule hits. The parsers walk their value with a Reader, a cursor that moves
 * past what it accepts and words the error for the place where it stopped. They clear their output
 * first and again on an error met halfway, so a caller gets either the whole setting or nothing of
 * it. Parse_Faults hands entries that begin with a digit to Parse_Board_Fault and reads the
 * driver-wide words itself.
 */
#include "sim_settings.h"

#include <cctype>

namespace sim {
namespace {

// A cursor over one value; every error names the character it stopped at.
class Reader {
  public:
    // Keeps a reference, not a copy, so the string must outlive the Reader; Parse_Boards therefore
    // puts its C string into a local std::string first.
    explicit Reader(const std::string &text) : text(text) {}

    bool At_End() const { return at >= text.size(); }
    // The '\0' at the end lets callers test for a character or a digit without checking At_End
    // first.
    char Peek() const { return At_End() ? '\0' : text[at]; }
    size_t Position() const { return at; }
    void Skip_Spaces() {
        while (!At_End() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at;
        return true;
    }
    // A run of letters, lower-cased; empty when none.
    std::string Word() {
        std::string word;
        while (!At_End() && isalpha((unsigned char)text[at]))
            word += (char)tolower((unsigned char)text[at++]);
        return word;
    }
    // A run of decimal digits no larger than `highest`; false (cursor kept)
    // when there is none or it is larger.
    bool Number(uint32_t highest, uint32_t &value) {
        // The limit is tested after every digit, so `v` stays far below what 64 bits hold however
        // long the run is. With `highest` 255, "256" goes 2, 25, 256, fails, and the cursor
        // returns to the 2, where the error then points. Leading zeros are accepted.
        size_t start = at;
        uint64_t v = 0;
        while (!At_End() && isdigit((unsigned char)text[at])) {
            v = v * 10 + (uint64_t)(text[at++] - '0');
            if (v > highest) {
                at = start;
                return false;
            }
        }
        if (at == start) return false;
        value = (uint32_t)v;
        return true;
    }
    void Move_To(size_t position) { at = position; }

    // "at P: expected WHAT", at the cursor or at `position`.
    std::string Expected(const std::string &what) const { return Expected_At(at, what); }
    std::string Expected_At(size_t position, const std::string &what) const {
        return "at " + std::to_string(position + 1) + ": expected " + what;
    }

  private:
    const std::string &text;
    size_t at = 0;
};

constexpr char kBoardIdExpected[] = "a board ID (0-255)";

bool Status_Byte_Command(uint8_t command) {
    return command == kStartCommand || command == kPatternCommand || command == kSingleCommand;
}

// Parsing compares against these words and FaultRule::Name writes them, so a command kind is
// spelled alike in the setting and in the trace.
const char *Command_Kind(uint8_t command) {
    switch (command) {
    case kStartCommand:
        return "start";
    case kPatternCommand:
        return "pattern";
    case kSingleCommand:
        return "single";
    }
    return "";
}

// `B:KIND[@N[+]]` from the cursor, which stands on a digit.
std::string Parse_Board_Fault(Reader &in, FaultRule &rule) {
    // "0:timeout=50@3+" gives board 0, Timeout, delayMs 50, first 3 and onward true. With no '@'
    // the rule keeps its defaults, first 1 and onward true, and so hits from the first exchange
    // on. The closing ';' is only looked at here; the loop in Parse_Faults takes it.
    uint32_t number = 0;
    if (!in.Number(255, number)) return in.Expected(kBoardIdExpected);
    rule.boardId = (uint8_t)number;
    if (!in.Take(':')) return in.Expected("':' after the board ID");

    size_t kindAt = in.Position();
    std::string kind = in.Word();
    if (kind == "refuse") {
        rule.kind = BoardFault::Refuse;
        if (in.Take('=')) {
            size_t commandAt = in.Position();
            std::string command = in.Word();
            // `command` starts at 0, which is none of the three codes, so a 0 left after the loop
            // means that no word matched. "refuse=" with nothing behind it ends there too.
            for (uint8_t code : {kStartCommand, kPatternCommand, kSingleCommand})
                if (command == Command_Kind(code)) rule.command = code;
            if (!rule.command)
                return in.Expected_At(commandAt, "a command kind (start, pattern, single)");
        }
    } else if (kind == "unplug") {
        rule.kind = BoardFault::Unplug;
    } else if (kind == "short") {
        rule.kind = BoardFault::Short;
    } else if (kind == "timeout") {
        rule.kind = BoardFault::Timeout;
        if (in.Take('=') && !in.Number(kLongestTimeoutMs, rule.delayMs))
            return in.Expected("a delay in milliseconds (0-300000)");
    } else {
        return in.Expected_At(kindAt, "a fault kind (refuse, unplug, short, timeout)");
    }

    if (in.Take('@')) {
        size_t numberAt = in.Position();
        // A 0 is read successfully and moves the cursor past itself, so the error is placed at the
        // saved start of the number.
        if (!in.Number(UINT32_MAX, rule.first) || rule.first == 0)
            return in.Expected_At(numberAt, "an exchange number (1 or more)");
        // An unplugged board stays unplugged: @N and @N+ are one.
        bool plus = in.Take('+');
        rule.onward = plus || rule.kind == BoardFault::Unplug;
        in.Skip_Spaces();
        if (!in.At_End() && in.Peek() != ';')
            return in.Expected(plus ? "';' or the end" : "'+', ';' or the end");
        return "";
    }
    // Spaces may stand before the ';' but not before '@': "1:short @3" stops at the '@' with this
    // error.
    in.Skip_Spaces();
    if (!in.At_End() && in.Peek() != ';') return in.Expected("'@N', '@N+', ';' or the end");
    return "";
}

} // namespace

// With first 3, exchange 3 is hit and 2 is not; 4 is hit only if `onward` is set. A refusal must
// also match the command: `command` 0 takes any of the three status-byte commands, 0x30 only that
// one. The other kinds ignore the command code.
bool FaultRule::Hits(uint32_t exchange, uint8_t commandCode) const {
    if (exchange < first || (!onward && exchange != first)) return false;
    if (kind != BoardFault::Refuse) return true;
    return Status_Byte_Command(commandCode) && (command == 0 || command == commandCode);
}

std::string FaultRule::Name() const {
    switch (kind) {
    case BoardFault::Refuse:
        return command ? std::string("refuse=") + Command_Kind(command) : "refuse";
    case BoardFault::Unplug:
        return "unplug";
    case BoardFault::Short:
        return "short";
    case BoardFault::Timeout:
        // A delay of 0 is written without a number, so "timeout=0" is named "timeout".
        return delayMs ? "timeout=" + std::to_string(delayMs) : "timeout";
    }
    return "?";
}

std::string Parse_Boards(const char *value, std::vector<uint8_t> &boardIds) {
    boardIds.clear();
    // Null and empty differ: an unset variable attaches the default pair, while an empty or blank
    // one is valid and attaches no board.
    if (!value) {
        boardIds = {0, 1};
        return "";
    }
    std::string text = value;
    Reader in(text);
    in.Skip_Spaces();
    if (in.At_End()) return "";
    size_t wordAt = in.Position();
    if (in.Word() == "none") {
        in.Skip_Spaces();
        if (in.At_End()) return "";
    }
    // Word has moved past any letters, so the cursor goes back before the list is read. For
    // "none,1" the number then fails at the 'n', and the error names that place.
    in.Move_To(wordAt);
    for (;;) {
        in.Skip_Spaces();
        uint32_t id = 0;
        if (!in.Number(255, id)) {
            boardIds.clear();
            return in.Expected(kBoardIdExpected);
        }
        // IDs are kept in the order written, and a repeated one is not filtered out.
        boardIds.push_back((uint8_t)id);
        in.Skip_Spaces();
        if (in.At_End()) return "";
        if (!in.Take(',')) {
            boardIds.clear();
            return in.Expected("',' or the end");
        }
    }
}

std::string Parse_Faults(const std::string &value, FaultSettings &faults) {
    faults = FaultSettings();
    Reader in(value);
    for (;;) {
        in.Skip_Spaces();
        if (in.At_End()) return "";
        if (in.Take(';')) continue; // empty entries are harmless
        std::string error;
        if (isdigit((unsigned char)in.Peek())) {
            FaultRule rule;
            error = Parse_Board_Fault(in, rule);
            // The order of the entries matters, because Wire::Write applies the first rule that
            // hits.
            if (error.empty()) faults.rules.push_back(rule);
        } else {
            size_t wordAt = in.Position();
            std::string word = in.Word();
            if (word == "nodriver") {
                faults.noDriver = true;
            } else if (word == "olddriver") {
                faults.oldDriver = true;
            } else if (word == "toomany") {
                faults.tooMany = true;
            } else {
                error = in.Expected_At(wordAt, std::string(kBoardIdExpected) +
                                                   " or nodriver, olddriver, toomany");
            }
            in.Skip_Spaces();
            if (error.empty() && !in.At_End() && in.Peek() != ';')
                error = in.Expected("';' or the end");
        }
        if (!error.empty()) {
            // Entries already read are dropped as well, so one bad entry leaves no faults set
            // rather than some of them.
            faults = FaultSettings();
            return error;
        }
    }
}

std::string Parse_Pace(const std::string &value, double &megabytesPerSecond) {
    megabytesPerSecond = 0;
    Reader in(value);
    in.Skip_Spaces();
    if (in.At_End()) return "";
    const char *expected = "a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or "
                           "2.5), or 0 for none";
    // Kept as digits, not summed as they come: the range is then checked
    // exactly and no length of input can overflow. By hand rather than
    // strtod, whose decimal point follows the program's locale.
    size_t numberAt = in.Position();
    std::string whole, fraction;
    bool digits = false;
    while (isdigit((unsigned char)in.Peek())) {
        char c = in.Peek();
        in.Take(c);
        digits = true;
        if (!whole.empty() || c != '0') whole += c; // leading zeros dropped
    }
    if (in.Take('.')) {
        while (isdigit((unsigned char)in.Peek())) {
            fraction += in.Peek();
            in.Take(in.Peek());
            digits = true;
        }
    }
    if (!digits) return in.Expected(expected);
    in.Skip_Spaces();
    if (!in.At_End()) return in.Expected(expected);
    // Trailing zeros go so that equal rates have equal digits: "50" becomes "5", and "00" becomes
    // empty, as find_last_not_of then gives npos and npos + 1 is 0. It also means that a fraction
    // starting with "00" has a later nonzero digit, so 0.009 is found too slow while 0.01 passes.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (whole.empty() && fraction.empty()) return ""; // zero, however written

    // At 0.01 the largest fetch (131072 bytes) already waits 13.1 s; above
    // 10000 its wait would be lost in the wait's own overshoot.
    bool tooSlow = whole.empty() && fraction.compare(0, 2, "00") == 0;
    // With exactly five whole digits and no leading zero, comparing text orders like comparing
    // numbers. "10000" equals the limit and passes; 10000.5 becomes "100005", which is longer and
    // so greater, and is turned down.
    bool tooFast = whole.size() > 5 || (whole.size() == 5 && whole + fraction > "10000");
    if (tooSlow || tooFast) return in.Expected_At(numberAt, expected);

    double rate = 0;
    for (char c : whole)
        rate = rate * 10 + (c - '0');
    // Twelve decimals are more than a rate of this range can tell apart.
    uint64_t decimals = 0, scale = 1;
    // Twelve digits keep both `decimals` and `scale` within 64 bits. For "2.5" they end as 5 and
    // 10, added to a rate of 2.
    for (size_t i = 0; i < fraction.size() && i < 12; ++i) {
        decimals = decimals * 10 + (uint64_t)(fraction[i] - '0');
        scale *= 10;
    }
    megabytesPerSecond = rate + (double)decimals / (double)scale;
    return "";
}

} // namespace sim
