// The argument lexer: splits a UTF-16 text into C-family tokens (identifiers,
// keywords of one of three sets, numbers with type suffixes, string and
// character literals, operators by longest match) and follows #line
// directives. Token texts are host strings.
#pragma once

#include <cstdint>
#include <vector>

#include "holm/host/host_values.h"
#include "recycler.h"

// Token types.
enum LexType : int32_t {
    kLexEnd = 1,          // the last word of every non-empty list: "Eof of file"
    kLexKeyword = 2,
    kLexIdentifier = 4,
    kLexFloat = 5,
    kLexSemicolon = 6,
    kLexInteger = 7,      // decimal, or digits, "x"/"X" and letters or digits
    kLexPlus = 8, kLexPlusAssign = 9, kLexMinus = 10, kLexMinusAssign = 11,
    kLexIncrement = 12, kLexDecrement = 13,
    kLexGreater = 14, kLexGreaterEqual = 15, kLexShiftRight = 16,
    kLexLess = 17, kLexLessEqual = 18, kLexShiftLeft = 19,
    kLexStar = 20, kLexStarAssign = 21, kLexSlash = 22, kLexSlashAssign = 23,
    kLexPercent = 24, kLexPercentAssign = 25, kLexCaret = 26, kLexCaretAssign = 27,
    kLexAmp = 28, kLexAmpAssign = 29, kLexAndAnd = 30,
    kLexBar = 31, kLexBarAssign = 32, kLexOrOr = 33,
    kLexComma = 34, kLexDot = 35, kLexOpenParen = 36, kLexCloseParen = 37,
    kLexOpenBrace = 38, kLexCloseBrace = 39, kLexOpenBracket = 40, kLexCloseBracket = 41,
    kLexTilde = 42, kLexNot = 43, kLexNotEqual = 44, kLexColon = 45, kLexScope = 46,
    kLexAssign = 47, kLexString = 48, kLexArrow = 49,
    kLexShiftRightAssign = 50, kLexShiftLeftAssign = 51, kLexQuestion = 52, kLexEqual = 53,
    kLexChar = 54, kLexDots = 55,
    kLexSuffixed = 56,    // a number with a type suffix "F", "M", "L" or "D"
};

// Lexical error codes, as the console line reports them.
constexpr int kLexErrorFileName = 10020001;  // a double quote inside an unquoted #line file name
constexpr int kLexErrorCharacter = 10020002; // a character that starts no token

struct LexWord {
    int32_t type = 0;
    LWideString text;         // the token's characters, literal quotes included
    uint8_t inMainFile = 0;   // read while currentFile equalled mainFile
    int32_t line = 0;         // position of the first character (0-based)
    int32_t column = 0;
    int32_t endLine = 0;      // the counters just after the token
    int32_t endColumn = 0;

    TEASEL_RECYCLED(LexWord)
};

// Which language's keywords the lexer knows (the numbers are the callers').
constexpr int kSyntaxCpp = 0;
constexpr int kSyntaxJava = 300;
constexpr int kSyntaxCSharp = 200;

class LLex {
public:
    // Mode: kSyntaxCpp, kSyntaxJava or kSyntaxCSharp.
    explicit LLex(int syntax_type);
    ~LLex();
    LLex(const LLex&) = delete;
    LLex& operator=(const LLex&) = delete;

    // Appends the words of the text. An empty text gives no words at all;
    // an unknown mode returns false.
    bool Compile(LWideString& source);
    bool CPP_Compile();
    // Reads one token into word and returns false; true when none was read
    // (end of the text or a lexical error).
    bool GetNextWord(LexWord* word);

    bool CPP_IsKeyword(LexWord* word);
    bool Java_IsKeyword(LexWord* word);
    bool CSharp_IsKeyword(LexWord* word);
    // Letters: ASCII letters and every code unit above 768.
    static bool IsCharater(wchar16 c);

    int32_t syntax_type;
    std::vector<LexWord*> words;
    const wchar16* source = nullptr;  // borrowed while Compile runs
    LWideString mainFile;
    LWideString currentFile;
    int32_t pos = 0;
    int32_t line = 0;
    int32_t column = 0;

    // The lexical error that ended the last Compile, as its console line
    // reports it (code 0: none), and the character it met (0 for an error
    // in a #line directive). Besides the line on the standard output, this
    // is how a caller tells an error from the end of the text.
    struct Fault {
        int32_t code = 0;
        int32_t line = 0;
        int32_t column = 0;
        wchar16 character = 0;
    } fault;

private:
    bool inMainFile_ = true;  // currentFile equals mainFile: changes only with a directive
    wchar16 Peek(int ahead = 0) const;
    void Take();
    // A directive at pos ('#'): true when it ended with a lexical error.
    bool Directive();
    // Reads a token from pos: its type, or 0 after a lexical error.
    int32_t ReadToken();
    int32_t ReadNumber();
    void Error(int code, int errorLine);
};
