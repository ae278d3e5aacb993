// The argument lexer.
#include "lexer/lex.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "holm/host/wtext.h"

namespace {

// Every set begins with the same 36 words.
#define HOLM_COMMON_KEYWORDS                                                                                  \
    u"auto", u"double", u"int", u"struct", u"break", u"else", u"long", u"switch", u"case", u"enum",           \
        u"register", u"typedef", u"char", u"extern", u"return", u"union", u"const", u"float", u"short",      \
        u"unsigned", u"continue", u"for", u"signed", u"void", u"default", u"goto", u"sizeof", u"volatile",  \
        u"do", u"if", u"static", u"while", u"wchar_t", u"L", u"_T", u"class"

// The C++ set: the 36 common words and 28 more, 64 in all. Lookup is a linear scan, so the order
// of the words does not matter.
const char16_t* const kCppKeywords[] = {
    HOLM_COMMON_KEYWORDS,
    u"template", u"true", u"false", u"public", u"private", u"protected", u"__published", u"virtual",
    u"__fastcall", u"__property", u"inline", u"__stdcall", u"__closure", u"DYNAMIC", u"new", u"delete",
    u"bool", u"operator", u"this", u"try", u"throw", u"catch", u"namespace", u"static_cast",
    u"dynamic_cast", u"__export", u"__declspec", u"friend"};
const char16_t* const kJavaKeywords[] = {
    HOLM_COMMON_KEYWORDS,
    u"true", u"false", u"public", u"private", u"protected", u"import", u"virtual", u"inline", u"new",
    u"delete", u"bool", u"operator", u"this", u"try", u"throws", u"catch", u"namespace", u"boolean",
    u"extends", u"final", u"finally", u"byte", u"String", u"implements", u"null", u"Long", u"instanceof",
    u"abstract"};
const char16_t* const kCSharpKeywords[] = {
    HOLM_COMMON_KEYWORDS,
    u"template", u"true", u"false", u"public", u"private", u"protected", u"virtual", u"inline", u"new",
    u"delete", u"bool", u"operator", u"this", u"try", u"throw", u"catch", u"namespace", u"using", u"get",
    u"set"};
#undef HOLM_COMMON_KEYWORDS
// These counts tie each set's size to its list (36+28, 36+28 and 36+20). Adding or dropping a word
// stops the build until the matching count is changed.
static_assert(sizeof kCppKeywords / sizeof kCppKeywords[0] == 64);
static_assert(sizeof kJavaKeywords / sizeof kJavaKeywords[0] == 64);
static_assert(sizeof kCSharpKeywords / sizeof kCSharpKeywords[0] == 56);

template <size_t N>
bool InSet(const char16_t* const (&set)[N], const LexWord* word) {
    const wchar16* text = word && word->text.buffer ? word->text.buffer : u"";
    for (const char16_t* k : set)
        if (k[0] == text[0] && holm::wtext::Cmp(text, k) == 0) return true;
    return false;
}

bool IsDigit(wchar16 c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(wchar16 c) { return c == u' ' || c == u'\t'; }
// Only upper-case suffixes count. "1f" is read as the integer "1" followed by the identifier "f".
bool IsSuffix(wchar16 c) { return c == u'F' || c == u'M' || c == u'L' || c == u'D'; }

// The longest-match operators: first character, then the two-character
// forms, then the three-character ones.
struct Operator {
    char16_t first;
    int32_t single;
    struct {
        char16_t second;
        int32_t type;
        char16_t third;      // 0: no three-character form
        int32_t thirdType;
    } longer[3];
};
// Worked trace for ">>=": '>' matches its row; longer[0] wants '=' and fails; longer[1] takes '>';
// its third '=' then gives kLexShiftRightAssign. ">=" stops at longer[0] and gives
// kLexGreaterEqual. '.' and '#' are absent because ReadToken and GetNextWord handle them first.
constexpr Operator kOperators[] = {
    {u'+', kLexPlus, {{u'+', kLexIncrement, 0, 0}, {u'=', kLexPlusAssign, 0, 0}, {}}},
    {u'-', kLexMinus, {{u'-', kLexDecrement, 0, 0}, {u'=', kLexMinusAssign, 0, 0}, {u'>', kLexArrow, 0, 0}}},
    {u'>', kLexGreater, {{u'=', kLexGreaterEqual, 0, 0}, {u'>', kLexShiftRight, u'=', kLexShiftRightAssign}, {}}},
    {u'<', kLexLess, {{u'=', kLexLessEqual, 0, 0}, {u'<', kLexShiftLeft, u'=', kLexShiftLeftAssign}, {}}},
    {u'*', kLexStar, {{u'=', kLexStarAssign, 0, 0}, {}, {}}},
    {u'/', kLexSlash, {{u'=', kLexSlashAssign, 0, 0}, {}, {}}},
    {u'%', kLexPercent, {{u'=', kLexPercentAssign, 0, 0}, {}, {}}},
    {u'^', kLexCaret, {{u'=', kLexCaretAssign, 0, 0}, {}, {}}},
    {u'&', kLexAmp, {{u'&', kLexAndAnd, 0, 0}, {u'=', kLexAmpAssign, 0, 0}, {}}},
    {u'|', kLexBar, {{u'|', kLexOrOr, 0, 0}, {u'=', kLexBarAssign, 0, 0}, {}}},
    {u'!', kLexNot, {{u'=', kLexNotEqual, 0, 0}, {}, {}}},
    {u':', kLexColon, {{u':', kLexScope, 0, 0}, {}, {}}},
    {u'=', kLexAssign, {{u'=', kLexEqual, 0, 0}, {}, {}}},
    {u';', kLexSemicolon, {}},
    {u',', kLexComma, {}},
    {u'(', kLexOpenParen, {}},
    {u')', kLexCloseParen, {}},
    {u'{', kLexOpenBrace, {}},
    {u'}', kLexCloseBrace, {}},
    {u'[', kLexOpenBracket, {}},
    {u']', kLexCloseBracket, {}},
    {u'~', kLexTilde, {}},
    {u'?', kLexQuestion, {}},
};

}  // namespace

// The mode is stored as given; Compile is what checks that it is a known one.
LLex::LLex(int type) : syntax_type(type) {}

// The lexer owns every word it has appended, across all Compile calls.
LLex::~LLex() {
    for (LexWord* w : words) delete w;
}

// Code units 1 to 768 other than ASCII letters are not letters here. For example 'é' (233) starts
// no token and ends the scan with kLexErrorCharacter.
bool LLex::IsCharater(wchar16 c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 768; }

bool LLex::CPP_IsKeyword(LexWord* word) { return InSet(kCppKeywords, word); }
bool LLex::Java_IsKeyword(LexWord* word) { return InSet(kJavaKeywords, word); }
bool LLex::CSharp_IsKeyword(LexWord* word) { return InSet(kCSharpKeywords, word); }

// Example: on "#li" followed by the terminator, Peek(3) meets the terminator at i=2 and returns 0
// without reading past it.
wchar16 LLex::Peek(int ahead) const {
    // Every scan stops at the terminator, so looking ahead never passes it.
    for (int i = 0; i < ahead; ++i)
        if (!source[pos + i]) return 0;
    return source[pos + ahead];
}

// Only advances within a line; GetNextWord handles '\n' and resets column there.
void LLex::Take() {
    ++pos;
    ++column;
}

// The column printed and stored is wherever the scan stands. ReadToken rewinds it to a literal's
// start before calling this.
void LLex::Error(int code, int errorLine) {
    const std::string file = currentFile.buffer ? holm::wtext::ToUtf8(currentFile.buffer) : std::string();
    std::printf("[C++ lex error #E%d] %s(%d@%d):Syntax error.\n", code, file.c_str(), errorLine, column);
    std::fflush(stdout);
    fault = {code, errorLine, column, code == kLexErrorCharacter && source ? source[pos] : wchar16(0)};
}

// pos, line, column, fault and currentFile are reset, but mainFile is not: once set by a #line it
// stays for later Compiles. An empty text returns true without adding even the end word.
bool LLex::Compile(LWideString& text) {
    pos = line = column = 0;
    fault = {};
    currentFile.Clear();
    inMainFile_ = currentFile.Compare(mainFile) == 0;
    if (!text.buffer || text.length <= 0 || !text.buffer[0]) return true;
    source = text.buffer;
    const bool known = syntax_type == kSyntaxCpp || syntax_type == kSyntaxJava || syntax_type == kSyntaxCSharp;
    // All three modes share one scanner; only the keyword set differs, chosen word by word.
    const bool ok = known && CPP_Compile();
    source = nullptr;
    return ok;
}

bool LLex::CPP_Compile() {
    words.reserve(words.size() + 16);
    LexWord* word = new LexWord;
    // GetNextWord returns false once for each token read. The allocation left over when it returns
    // true becomes the end word. A lexical error also ends here and still returns true, so fault
    // is what tells the caller.
    while (!GetNextWord(word)) {
        word->endLine = line;
        word->endColumn = column;
        if (word->type == kLexIdentifier) {
            const bool keyword = syntax_type == kSyntaxJava     ? Java_IsKeyword(word)
                                 : syntax_type == kSyntaxCSharp ? CSharp_IsKeyword(word)
                                                      : CPP_IsKeyword(word);
            if (keyword) word->type = kLexKeyword;
        }
        // Example: the token "a\"b" with its quotes (6 units) becomes "a"b" with its quotes (5
        // units). A sequence such as \n keeps both characters.
        if (word->type == kLexString && word->text.buffer) {
            // A backslash directly before a double quote goes; no other
            // escape is read.
            wchar16* t = word->text.buffer;
            int out = 0;
            for (int i = 0; i < word->text.length; ++i)
                if (!(t[i] == u'\\' && i + 1 < word->text.length && t[i + 1] == u'"')) t[out++] = t[i];
            t[out] = 0;
            word->text.length = out;
        }
        // Stamped from the file state when the token was read, so a later #line does not change
        // it.
        word->inMainFile = inMainFile_ ? 1 : 0;
        words.push_back(word);
        word = new LexWord;
    }
    word->type = kLexEnd;
    word->text = u"Eof of file";
    words.push_back(word);
    return true;
}

bool LLex::GetNextWord(LexWord* word) {
    // Each pass consumes a directive line, a newline or a blank, or reads one token and returns.
    if (!source || !source[pos]) return true;
    for (;;) {
        const wchar16 c = source[pos];
        if (c == u'#') {
            if (Directive()) return true;
        } else if (c == u'\n') {
            ++pos;
            if (line < INT32_MAX) ++line;  // a #line near the top of the range stays there
            column = 0;
        } else if (IsBlank(c)) {
            Take();
        } else {
            // The start is captured before ReadToken moves pos, so the copied text spans the whole
            // token, quotes included.
            const int32_t start = pos, startLine = line, startColumn = column;
            const int32_t type = ReadToken();
            if (!type) return true;
            word->type = type;
            word->line = startLine;
            word->column = startColumn;
            word->text.Copy(source + start, pos - start);
            return false;
        }
        // Blanks, newlines or a directive that run to the end of the text yield no token.
        if (!source[pos]) return true;
    }
}

int32_t LLex::ReadToken() {
    const wchar16 c = source[pos];
    const int32_t start = pos, startColumn = column;
    // An identifier starts with a letter or '_' and may then contain digits.
    if (IsCharater(c) || c == u'_') {
        Take();
        while (IsCharater(source[pos]) || IsDigit(source[pos]) || source[pos] == u'_') Take();
        return kLexIdentifier;
    }
    if (IsDigit(c)) return ReadNumber();
    // A backslash always consumes the next unit, so \" does not close the string.
    if (c == u'"') {
        Take();
        for (;;) {
            const wchar16 d = source[pos];
            if (!d) break;  // no closing quote before the end of the text
            Take();
            if (d == u'"') return kLexString;
            if (d == u'\\' && source[pos]) Take();  // the escaped character, whatever it is
        }
    } else if (c == u'\'') {
        Take();
        if (source[pos] == u'\\') {
            Take();
            if (source[pos]) {
                Take();
                if (source[pos] == u'\'') Take();
                return kLexChar;
            }
        } else if (source[pos]) {
            Take();
            if (source[pos] == u'\'') Take();
            return kLexChar;
        }
    } else if (c == u'.') {
        Take();
        if (source[pos] != u'.') return kLexDot;
        Take();
        if (source[pos] == u'.') Take();
        return kLexDots;
    } else {
        // The first row whose first character matches decides; the longer forms are then tried in
        // slot order.
        for (const Operator& op : kOperators) {
            if (op.first != c) continue;
            Take();
            for (const auto& l : op.longer) {
                if (!l.second || source[pos] != l.second) continue;
                Take();
                if (l.third && source[pos] == l.third) {
                    Take();
                    return l.thirdType;
                }
                return l.type;
            }
            return op.single;
        }
        Error(kLexErrorCharacter, line);  // a character that starts no token
        return 0;
    }
    // A literal cut off by the end of the text is an error at its start.
    pos = start;
    // Example: an unterminated "abc reports the column of its opening quote, not the end of the
    // text.
    column = startColumn;
    Error(kLexErrorCharacter, line);
    return 0;
}

// Traces: "1.5F" reads '.', then '5', enters the fraction state and takes F, giving kLexSuffixed.
// "1E5" gives kLexFloat. "1E-5" gives the float "1E", then a minus and the integer 5. "0x1G" takes
// all letters and digits, giving kLexInteger. A lower-case 'e' ends the number.
int32_t LLex::ReadNumber() {
    auto digits = [this] {
        while (IsDigit(source[pos])) Take();
    };
    digits();
    const wchar16 c = source[pos];
    // kExponent: after 'E', or after a '.' with no digit following it. kFraction: after ".digit".
    // Both go on to read digits and an optional suffix.
    enum { kExponent, kFraction } state;
    if (c == u'E') {
        Take();
        state = kExponent;
    } else if (c == u'x' || c == u'X') {
        Take();
        while (IsCharater(source[pos]) || IsDigit(source[pos])) Take();
        return kLexInteger;
    } else if (IsSuffix(c)) {
        Take();
        return kLexSuffixed;
    } else if (c == u'.') {
        Take();
        if (IsDigit(source[pos])) {
            Take();
            state = kFraction;
        } else {
            state = kExponent;
        }
    } else {
        return kLexInteger;
    }
    for (;;) {  // every pass consumes at least one character or returns
        if (state == kExponent) {
            digits();
            if (source[pos] == u'.') {
                Take();
                if (IsDigit(source[pos])) {
                    digits();
                    if (IsSuffix(source[pos])) {
                        Take();
                        return kLexSuffixed;
                    }
                    return kLexFloat;
                }
                state = kFraction;
                continue;
            }
            if (IsSuffix(source[pos])) {
                Take();
                return kLexSuffixed;
            }
            return kLexFloat;
        }
        digits();
        if (IsSuffix(source[pos])) {
            Take();
            return kLexSuffixed;
        }
        if (source[pos] == u'E') {
            Take();
            state = kExponent;
            continue;
        }
        return kLexFloat;
    }
}

bool LLex::Directive() {
    // Only "#line" is interpreted; every other directive is skipped to the end of its line.
    Take();  // '#'
    if (source[pos] == u'l' && Peek(1) == u'i' && Peek(2) == u'n' && Peek(3) == u'e') {
        for (int i = 0; i < 4; ++i) Take();
        while (IsBlank(source[pos])) Take();
        // At most 10 units are read, and the zeroed eleventh keeps the buffer terminated for Wtoi.
        wchar16 number[11] = {};
        int n = 0;
        while (n < 10 && source[pos] && source[pos] != u'\n' && !IsBlank(source[pos])) {
            number[n++] = source[pos];
            Take();
        }
        if (n > 0 && IsBlank(source[pos])) Take();
        if (source[pos] != u'\n') {
            // The next line has the number; kept in range (Wtoi saturates).
            line = int32_t(std::max<int64_t>(int64_t(holm::wtext::Wtoi(number)) - 1, INT32_MIN));
            while (IsBlank(source[pos])) Take();
            // The file name: quoted, or a run of non-blank characters; at
            // most 255 characters are kept, the rest of it is skipped.
            constexpr int kMaxName = 255;
            // The name is not zero-terminated; it is copied by length.
            wchar16 name[kMaxName + 1];
            int length = 0;
            if (source[pos] == u'"') {
                Take();
                while (source[pos] && source[pos] != u'"' && source[pos] != u'\n') {
                    if (length < kMaxName) name[length++] = source[pos];
                    Take();
                }
                if (source[pos] == u'"') Take();
            } else {
                while (source[pos] && source[pos] != u'\n' && !IsBlank(source[pos])) {
                    if (source[pos] == u'"') {
                        Error(kLexErrorFileName, line);
                        return true;
                    }
                    if (length < kMaxName) name[length++] = source[pos];
                    Take();
                }
            }
            // An empty name clears the current file. The first nonempty file named becomes
            // mainFile while none is set, and inMainFile_ is recomputed for the following words.
            currentFile.Copy(name, length);
            if (length == 0) currentFile.Clear();
            if (!mainFile.buffer || mainFile.length == 0) mainFile.Copy(name, length);
            inMainFile_ = currentFile.Compare(mainFile) == 0;
        }
    }
    while (source[pos] && source[pos] != u'\n') Take();
    return false;
}
