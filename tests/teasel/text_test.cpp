// The argument lexer and parser against the stand-in host (token texts and
// values live in host strings).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host_ref.h"
#include "holm/runtime.h"
#include "holm/host/wtext.h"
#include "lexer/lex.h"
#include "parser/parser.h"
#include "runtime_vars.h"

namespace {

// Converts a host wide string to UTF-8 so tests can compare texts as std::string; a string whose
// buffer is null becomes "".
std::string U8(const LWideString& s) { return s.buffer ? holm::wtext::ToUtf8(s.buffer) : ""; }

class TextTest : public ::testing::Test {
protected:
    // Registers the VM and fills g_RuntimeVars before any test runs. The parser's object lookups
    // go through the env stored here, which the counting test swaps out to observe them.
    static void SetUpTestSuite() {
        holm::iface::SetInterfaceVM(HolmVM());
        g_RuntimeVars = {HolmVM(), HolmEnv(), nullptr};
    }
};

// A lexer word reduced to its type and UTF-8 text, so whole word lists can be compared with a
// single EXPECT_EQ.
struct Token {
    int32_t type;
    std::string text;
    bool operator==(const Token& o) const { return type == o.type && text == o.text; }
};
// Lets gtest print mismatching tokens as "(type text)" instead of raw bytes.
void PrintTo(const Token& t, std::ostream* os) { *os << "(" << t.type << " " << t.text << ")"; }

// The words of a text, and what the lexer wrote on standard output.
std::vector<Token> Lex(const std::u16string& text, int mode = 0, std::string* out = nullptr) {
    LLex lex(mode);
    LWideString s;
    s.Copy(text.data(), int(text.size()));
    // The lexer reports errors by printing to standard output. Capture starts before Compile and
    // is always ended by GetCapturedStdout, even when the caller does not want the text.
    testing::internal::CaptureStdout();
    lex.Compile(s);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    std::vector<Token> tokens;
    // Words are copied out while lex is still alive, because the LexWord pointers belong to it.
    for (LexWord* w : lex.words) tokens.push_back({w->type, U8(w->text)});
    return tokens;
}

// The word that closes every list lexed from a non-empty text in a known mode. Empty text and mode
// 7 produce no words at all, not even this one.
const Token kEnd{kLexEnd, "Eof of file"};

// Type 7 is an integer, 5 a floating-point number, 56 a number with an upper-case suffix, and 4 an
// identifier. Lower-case e or l is never taken into a number: "1e5" gives 7 "1" followed by
// identifier "e5". A sign after E is not taken either: "1E-5" gives "1E", "-", "5".
TEST_F(TextTest, NumbersFollowTheStateMachine) {
    struct Case {
        const char16_t* text;
        std::vector<Token> tokens;
    } cases[] = {
        {u"42", {{7, "42"}}},         {u"0x1F", {{7, "0x1F"}}},     {u"12x", {{7, "12x"}}},
        {u"10F", {{56, "10F"}}},      {u"5M", {{56, "5M"}}},        {u"1.5E3F", {{56, "1.5E3F"}}},
        {u"1.5", {{5, "1.5"}}},       {u"1.", {{5, "1."}}},         {u"1E5", {{5, "1E5"}}},
        {u"1e5", {{7, "1"}, {4, "e5"}}},
        {u"1E-5", {{5, "1E"}, {10, "-"}, {7, "5"}}},
        {u".5", {{35, "."}, {7, "5"}}}, {u"-5", {{10, "-"}, {7, "5"}}},
        {u"1.5.2", {{5, "1.5"}, {35, "."}, {7, "2"}}}, {u"1E2.5D", {{56, "1E2.5D"}}},
        {u"2.E", {{5, "2."}, {4, "E"}}},       {u"7L", {{56, "7L"}}},        {u"7l", {{7, "7"}, {4, "l"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.text));
        // A copy, so kEnd can be appended without touching the case table.
        std::vector<Token> want = c.tokens;
        want.push_back(kEnd);
        EXPECT_EQ(Lex(c.text), want);
    }
}

// Each operator is read as the longest one known. "..." is a single word, and shares type 55 with
// "..". ">>>=" is not an operator, so it splits into ">>" (16) and ">=" (15).
TEST_F(TextTest, OperatorsTakeTheLongestMatch) {
    const std::u16string text =
        u"++ += + -- -= -> - >= >>= >> > <= <<= << < *= * /= / %= % ^= ^ && &= & || |= | != ! :: : == = ; , . "
        u"( ) { } [ ] ~ ? .. ... >>>=";
    const std::vector<int32_t> types = {12, 9,  8,  13, 11, 49, 10, 15, 50, 16, 14, 18, 51, 19, 17, 21, 20, 23, 22,
                                        25, 24, 27, 26, 30, 29, 28, 33, 32, 31, 44, 43, 46, 45, 53, 47, 6,  34, 35,
                                        36, 37, 38, 39, 40, 41, 42, 52, 55, 55, 16, 15, kLexEnd};
    std::vector<int32_t> got;
    for (const Token& t : Lex(text)) got.push_back(t.type);
    EXPECT_EQ(got, types);
}

// Type 2 is a keyword and 4 a plain identifier. Modes 0, 300 and 200 each use their own keyword
// set. For example, "null" is a keyword only in mode 300, and "using" only in mode 200.
TEST_F(TextTest, KeywordsDependOnTheMode) {
    struct Case {
        const char16_t* word;
        int32_t cpp, java, csharp;
    } cases[] = {
        {u"true", 2, 2, 2},       {u"null", 4, 2, 4},       {u"String", 4, 2, 4}, {u"using", 4, 4, 2},
        {u"__fastcall", 2, 4, 4}, {u"template", 2, 4, 2},   {u"L", 2, 2, 2},      {u"_T", 2, 2, 2},
        {u"wchar_t", 2, 2, 2},    {u"abstract", 4, 2, 4},   {u"friend", 2, 4, 4}, {u"set", 4, 4, 2},
        {u"True", 4, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.word));
        EXPECT_EQ(Lex(c.word, 0)[0].type, c.cpp);
        EXPECT_EQ(Lex(c.word, 300)[0].type, c.java);
        EXPECT_EQ(Lex(c.word, 200)[0].type, c.csharp);
    }
    // The L prefix stays a separate keyword word; the quoted text after it is a type 48 literal.
    EXPECT_EQ(Lex(u"L\"x\""), (std::vector<Token>{{2, "L"}, {48, "\"x\""}, kEnd}));
    EXPECT_EQ(Lex(u"x", 7), std::vector<Token>{});  // an unknown mode reads nothing
}

TEST_F(TextTest, LiteralsIdentifiersAndPositions) {
    // A backslash before a quote keeps the literal open, then goes.
    EXPECT_EQ(Lex(u"\"a\\\"b\""), (std::vector<Token>{{48, "\"a\"b\""}, kEnd}));
    EXPECT_EQ(Lex(u"\"a\\\\\""), (std::vector<Token>{{48, "\"a\\\""}, kEnd}));
    EXPECT_EQ(Lex(u"\"a\\nb\""), (std::vector<Token>{{48, "\"a\\nb\""}, kEnd}));
    // A character literal takes the quote and exactly one character, with no closing quote. In
    // "'ab'x", the second quote starts a new literal "'x", and b lexes as an identifier in
    // between.
    EXPECT_EQ(Lex(u"'ab'x"), (std::vector<Token>{{54, "'a"}, {4, "b"}, {54, "'x"}, kEnd}));
    // An escaped quote keeps the whole four-character form '\'' as one literal.
    EXPECT_EQ(Lex(u"'\\''"), (std::vector<Token>{{54, "'\\''"}, kEnd}));
    EXPECT_EQ(Lex(u"obj_12, 5"), (std::vector<Token>{{4, "obj_12"}, {34, ","}, {7, "5"}, kEnd}));
    // Cyrillic and CJK letters count as identifier characters. é does not: the error test expects
    // a syntax error at column 0 for it.
    EXPECT_EQ(Lex(u"\u043f\u0440\u0438 \u540d\u524d _a1"),
              (std::vector<Token>{{4, "\u043f\u0440\u0438"}, {4, "\u540d\u524d"}, {4, "_a1"}, kEnd}));
    EXPECT_EQ(Lex(u"   \t "), std::vector<Token>{kEnd});
    EXPECT_EQ(Lex(u""), std::vector<Token>{});

    LLex lex(0);
    LWideString s;
    s = u"ab\n  cd \"x\ny\" e";
    lex.Compile(s);
    ASSERT_EQ(lex.words.size(), 5u);
    // Only the four real words are checked; the fifth is the end word.
    struct Pos {
        int line, column, endLine, endColumn;
    } want[] = {{0, 0, 0, 2}, {1, 2, 1, 4}, {1, 5, 1, 10}, {1, 11, 1, 12}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lex.words[size_t(i)]->line, want[i].line);
        EXPECT_EQ(lex.words[size_t(i)]->column, want[i].column);
        EXPECT_EQ(lex.words[size_t(i)]->endLine, want[i].endLine);
        EXPECT_EQ(lex.words[size_t(i)]->endColumn, want[i].endColumn);
        EXPECT_EQ(lex.words[size_t(i)]->inMainFile, 1);
    }
}

// Lexing stops at the first bad character. Words read before it are kept, kEnd is still appended,
// and one console line gives the position as line@column. After a #line directive, that line
// number is prefixed with the named file.
TEST_F(TextTest, LexicalErrorsEndTheListWithAConsoleLine) {
    struct Case {
        const char16_t* text;
        std::vector<Token> tokens;
        const char* printed;
    } cases[] = {
        {u"a\r\nb", {{4, "a"}}, "[C++ lex error #E10020002] (0@1):Syntax error.\n"},
        {u"\u00e9", {}, "[C++ lex error #E10020002] (0@0):Syntax error.\n"},
        {u"a\n b$", {{4, "a"}, {4, "b"}}, "[C++ lex error #E10020002] (1@2):Syntax error.\n"},
        // Literals cut off by the end of the text are errors at their start.
        {u"1, \"abc", {{7, "1"}, {34, ","}}, "[C++ lex error #E10020002] (0@3):Syntax error.\n"},
        {u"'", {}, "[C++ lex error #E10020002] (0@0):Syntax error.\n"},
        {u"'\\", {}, "[C++ lex error #E10020002] (0@0):Syntax error.\n"},
        {u"#line 3 x\"y\"\na", {}, "[C++ lex error #E10020001] (2@9):Syntax error.\n"},
        {u"#line 4 \"f.c\"\n\n@", {}, "[C++ lex error #E10020002] f.c(5@0):Syntax error.\n"},
    };
    // Each case checks the surviving words and the exact printed line together.
    for (const auto& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.text));
        std::string printed;
        std::vector<Token> want = c.tokens;
        want.push_back(kEnd);
        EXPECT_EQ(Lex(c.text, 0, &printed), want);
        EXPECT_EQ(printed, c.printed);
    }
}

// run reports line -1 when no word precedes the end word. It returns the word count, including the
// end word.
TEST_F(TextTest, LineDirectivesSetLinesAndFiles) {
    auto run = [](const std::u16string& text, int* line, std::string* current, std::string* main,
                  std::string* printed = nullptr) {
        LLex lex(0);
        LWideString s;
        s.Copy(text.data(), int(text.size()));
        testing::internal::CaptureStdout();
        lex.Compile(s);
        if (printed) *printed = testing::internal::GetCapturedStdout();
        else testing::internal::GetCapturedStdout();
        *line = lex.words.size() > 1 ? lex.words[0]->line : -1;
        *current = U8(lex.currentFile);
        *main = U8(lex.mainFile);
        return lex.words.size();
    };
    int line;
    std::string current, main, printed;
    EXPECT_EQ(run(u"#line 7 \"x.cpp\"\na", &line, &current, &main), 2u);
    EXPECT_EQ(line, 7);
    EXPECT_EQ(current, "x.cpp");
    EXPECT_EQ(main, "x.cpp");
    run(u"#line 7\na", &line, &current, &main);  // only a number: no effect
    EXPECT_EQ(line, 1);
    EXPECT_EQ(current, "");
    // mainFile keeps the first name a directive set, while currentFile follows the latest one.
    run(u"#line 2 a.c\n#line 9 b.c\nz", &line, &current, &main);
    EXPECT_EQ(line, 9);
    EXPECT_EQ(current, "b.c");
    EXPECT_EQ(main, "a.c");
    // A # that does not start #line is skipped to the end of the line and prints nothing, so only
    // a and the end word remain.
    EXPECT_EQ(run(u"a # b", &line, &current, &main, &printed), 2u);  // other directives are skipped
    EXPECT_EQ(printed, "");
    // Buffers: ten digits of the number, 255 characters of the name.
    run(u"#line 123456789012345 n\nq", &line, &current, &main);
    EXPECT_EQ(current, "12345");
    // A 400-character name is kept only up to 255 characters, but the line number still applies.
    std::u16string longName = u"#line 5 \"" + std::u16string(400, u'f') + u"\"\nq";
    run(longName, &line, &current, &main);
    EXPECT_EQ(current, std::string(255, 'f'));
    EXPECT_EQ(line, 5);
    EXPECT_EQ(run(u"#line 5 \"open", &line, &current, &main), 1u);  // the directive ends the text
    // The largest number: the lines after it stay there, no overflow.
    run(u"#line 2147483647 f\n\n\nq", &line, &current, &main);
    EXPECT_EQ(line, INT32_MAX);
}

// ---------------------------------------------------------------------------
// The parser.

// The values a text gives, as readable strings.
std::vector<std::string> Parse(const std::u16string& text, int prefill = 0, std::string* printed = nullptr) {
    // Prefilled empty values take up room in the list before parsing, so tests can shrink the
    // space left for new values.
    hAutoArg args;
    args.owns = 1;
    std::vector<hValue*> filler;
    for (int i = 0; i < prefill; ++i) args.Append(new hValue);
    testing::internal::CaptureStdout();
    // ParseArgumentW returns true for every text tested here. Failures show up as the shape of the
    // values, not as a false result.
    EXPECT_TRUE(ParseArgumentW(text.c_str(), &args));
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    std::vector<std::string> got;
    // Only the values added by the parse are described; the prefilled ones are skipped.
    for (int i = prefill; i < args.count; ++i) {
        hValue* v = args.items[i];
        std::string s;
        switch (v->kind) {
            case 0: s = "empty"; break;
            case HVK_INT: s = "int " + std::to_string(v->AsInt()); break;
            case HVK_DOUBLE: s = "double " + std::to_string(v->AsDouble()); break;
            case HVK_WSTRING: s = "string " + U8(*v->AsString()); break;
            case HVK_WCHAR: s = "char " + holm::wtext::ToUtf8(std::u16string(1, char16_t(v->AsInt()))); break;
            case HVK_OBJECT:
                s = v->object ? "object " + std::to_string(HolmEnv()->table->ObjectId(HolmEnv(), v->object))
                              : "object null";
                break;
            default:
                if (IsBytesKind(v->kind)) {
                    s = "bytes";
                    // For byte kinds, the number of bytes is kind minus HVK_BYTES. A three-byte
                    // list is therefore printed as three numbers.
                    for (int b = 0; b < v->kind - HVK_BYTES; ++b) s += " " + std::to_string(v->data[b]);
                } else {
                    s = "kind " + std::to_string(v->kind);
                }
        }
        got.push_back(s);
    }
    return got;
}

using V = std::vector<std::string>;

// Counts the host lookups of object ids.
int g_lookups = 0;
// A copy of the host table whose ObjectById is replaced, so every object lookup the parser makes
// through the environment is counted.
hEnvTable g_countingTable;
hEnv g_countingEnv;
_hobject* STDCALL CountingObjectById(hEnv*, uint64_t id) {
    ++g_lookups;
    return HolmEnv()->table->ObjectById(HolmEnv(), id);
}

TEST_F(TextTest, ArgumentTextsBecomeValues) {
    // A real object, so that "obj_<id>" has something to resolve to.
    holm::HostRef obj = holm::HostRef::Retain(HolmVM()->table->NewObjectRecord(HolmVM(), HolmBaseFactory(), 0));
    ASSERT_NE(obj, nullptr);
    const uint64_t id = HolmEnv()->table->ObjectId(HolmEnv(), obj);
    const std::u16string ref = u"obj_" + holm::wtext::FromUtf8(std::to_string(id));
    const std::string objText = "object " + std::to_string(id);

    struct Case {
        std::u16string text;
        V values;
    } cases[] = {
        {u"", {}},
        {u" ", {"string  "}},
        {ref + u", 12, 1.5, \"abc\"", {objText, "int 12", "double 1.500000", "string abc"}},
        {u"obj_0", {"object null"}},
        {u"null", {"object null"}},
        {u"obj_99999999", {"object null"}},  // no such object
        {u"L\"hi\", _T(\"hi\"), 'x', L'y', \"\"", {"string hi", "string hi", "char x", "char y", "string "}},
        {u"\"q\\\"q\"", {"string q\"q"}},
        {u"'\\n'", {"char \\"}},
        {u"(1,2,3)", {"bytes 1 2 3"}},
        {u"(1,2,300), (\"a\", 1.5, 'c', true)", {"bytes 1 2 44", "bytes 0 1 0 0"}},
        {u"()", {"string ()"}},
        {u"(1,)", {"string (1,)"}},
        {u"(a)", {"string (a)"}},
        {u"((1))", {"string ((1))"}},
        {u"1 2", {"int 1"}},
        {u"1,,2", {"string 1,,2"}},
        {u"1,", {"string 1,"}},
        {u"-5", {"string -5"}},
        {u"true", {"empty"}},
        {u"10L", {"empty"}},
        {u"0x1F, 12x, 1., 1E", {"int 0", "int 12", "double 1.000000", "double 1.000000"}},
        {u"_T(\"a\"", {"string _T(\"a\""}},
        {u"_T(1)", {"string _T(1)"}},
    };
    // Texts that fail as a list become a single string holding the whole text, as with " ", "()",
    // "1,,2" and "-5". Words after the first complete value are ignored, so "1 2" gives only int
    // 1. "true" and "10L" produce an empty value. "0x1F" stops at the x, giving int 0. In a byte
    // list, 300 wraps to 44 (300 − 256), and in the mixed list only 1.5 yields a non-zero byte, 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.text));
        EXPECT_EQ(Parse(c.text), c.values);
    }
    std::string printed;
    // Words read before the lex error are still parsed, and the bare identifier a becomes a null
    // object.
    EXPECT_EQ(Parse(u"a$b", 0, &printed), V{"object null"});
    EXPECT_EQ(printed, "[C++ lex error #E10020002] (0@1):Syntax error.\n");
}

// obj_0, null and other non-reference names resolve to null without a lookup. Only "obj_5" calls
// ObjectById, and it does so once.
TEST_F(TextTest, ObjectZeroAndShortNamesNeverAskTheHost) {
    g_countingTable = *HolmEnv()->table;
    g_countingTable.ObjectById = CountingObjectById;
    g_countingEnv = *HolmEnv();
    g_countingEnv.table = &g_countingTable;
    g_RuntimeVars.env = &g_countingEnv;
    g_lookups = 0;
    EXPECT_EQ(Parse(u"obj_0, null, abcd, x"), (V{"object null", "object null", "object null", "object null"}));
    EXPECT_EQ(g_lookups, 0);
    // The counting env stays in place until the final line restores HolmEnv().
    Parse(u"obj_5");
    EXPECT_EQ(g_lookups, 1);
    g_RuntimeVars.env = nullptr;  // no environment: every reference is null
    EXPECT_EQ(Parse(u"obj_5"), V{"object null"});
    g_RuntimeVars.env = HolmEnv();
}

// Thirty-two is the most values a top-level list or a byte list yields. At thirty-three, the whole
// text becomes one string value.
TEST_F(TextTest, ListsBeyondThirtyTwoValuesOrBytesAreOneString) {
    auto join = [](int n, const char16_t* open, const char16_t* close) {
        std::u16string s = open;
        for (int i = 0; i < n; ++i) s += (i ? u"," : u"") + holm::wtext::FromUtf8(std::to_string(i));
        return s + close;
    };
    EXPECT_EQ(Parse(join(32, u"", u"")).size(), 32u);
    EXPECT_EQ(Parse(join(33, u"", u"")), V{"string " + holm::wtext::ToUtf8(join(33, u"", u""))});
    EXPECT_EQ(Parse(join(32, u"(", u")")).size(), 1u);
    EXPECT_EQ(Parse(join(33, u"(", u")")), V{"string " + holm::wtext::ToUtf8(join(33, u"(", u")"))});
    // Values must fit the room the list has left; a full list takes nothing.
    EXPECT_EQ(Parse(u"1,2", 31), V{"string 1,2"});
    // With 31 values already present, there is room for one more: "1,2" does not fit and becomes
    // one string, while "1" does. With 32 present, nothing is added.
    EXPECT_EQ(Parse(u"1", 31), V{"int 1"});
    EXPECT_EQ(Parse(u"1", 32), V{});
}

// Parses the word list directly to check the grammar tree instead of the values.
TEST_F(TextTest, TreesHoldItemsCommasAndValueLists) {
    LLex lex(0);
    LWideString s;
    s = u"obj_1, (1, 2), \"x\"";
    lex.Compile(s);
    LParser parser(0);
    int index = 0;
    // Is_exp_list advances index past what it consumed and stops on the end word.
    ASSERT_TRUE(parser.Is_exp_list(&lex.words, index, &parser.root));
    EXPECT_EQ(index, int(lex.words.size()) - 1);  // stops at the end word
    EXPECT_EQ(parser.root.node->syntax, kSyntaxExpList);
    EXPECT_EQ(U8(parser.root.node->text), "exp_list");
    // The children are item, comma, item, comma, item. The byte list is the third child, and its
    // own children are its five leaf words.
    ASSERT_EQ(parser.root.children.size(), 5u);
    LGrammarTree* list = parser.root.children[2];
    EXPECT_EQ(list->node->syntax, kSyntaxCustomValue);
    EXPECT_EQ(U8(list->node->text), "CustomValue");
    std::vector<std::string> leaves;
    for (LGrammarTree* c : list->children) leaves.push_back(U8(c->node->text));
    EXPECT_EQ(leaves, (std::vector<std::string>{"(", "1", ",", "2", ")"}));
    // A failed rule puts the index back.
    LLex bad(0);
    LWideString b;
    b = u"(1, x)";
    bad.Compile(b);
    index = 0;
    // x is not a number, so the byte-list rule fails and leaves index at 0 where it started.
    EXPECT_FALSE(parser.Is_CustomValue(&bad.words, index, nullptr));
    EXPECT_EQ(index, 0);
}

}  // namespace
