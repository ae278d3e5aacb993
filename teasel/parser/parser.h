// The argument parser: turns the text of a call's arguments (object
// references, numbers, strings, characters, byte lists, separated by commas)
// into host values.
#pragma once

#include <cstdint>
#include <vector>

#include "holm/host/host_values.h"
#include "lexer/lex.h"

enum SyntaxType : int32_t {
    kSyntaxLeaf = 0,          // one token
    kSyntaxExpList = 54,      // the root of an argument list, "exp_list"
    kSyntaxCustomValue = 55,  // a parenthesised value list, "CustomValue"
};

struct LGrammarNode {
    int32_t syntax = kSyntaxLeaf;
    int32_t type = 0;  // the token type of the word it was made from
    LWideString text;
    int32_t line = 0;
    int32_t column = 0;
    int32_t endLine = 0;
    int32_t endColumn = 0;

    TEASEL_RECYCLED(LGrammarNode)
};

class LGrammarTree {
public:
    LGrammarTree();
    ~LGrammarTree();
    LGrammarTree(const LGrammarTree&) = delete;
    LGrammarTree& operator=(const LGrammarTree&) = delete;

    // Appends a child tree holding `node` (which the tree then owns).
    LGrammarTree* AddChild(LGrammarNode* node);

    LGrammarNode* node;
    std::vector<LGrammarTree*> children;

    TEASEL_RECYCLED(LGrammarTree)

private:
    explicit LGrammarTree(LGrammarNode* n) : node(n) {}
};

class LParser {
public:
    explicit LParser(int syntax_type);
    ~LParser() = default;

    // Adds a leaf made from the word to the tree (nothing when tree is null).
    void AddNode(LGrammarTree* tree, SyntaxType type, LexWord* current_word);
    // Recognise their rule from words[index]. On success index stands after
    // the last word used; on failure it is back where it was (leaves added
    // to the tree stay).
    bool Is_exp_list(std::vector<LexWord*>* words, int& index, LGrammarTree* tree);
    bool Is_CustomValue(std::vector<LexWord*>* words, int& index, LGrammarTree* tree);

    int32_t syntax_type;
    LGrammarTree root;

private:
    bool Is_value(std::vector<LexWord*>* words, int& index, LGrammarTree* tree);
};

// Appends the values of an argument text to the list. A text that is not an
// argument list (or whose values do not fit the list) is appended whole as
// one string. Object references ("obj_<id>") are looked up through the host
// environment of g_RuntimeVars. Always true.
bool ParseArgumentW(const wchar16* source, hAutoArg* param);
// The same, telling the caller of the lexical error that cut the text short
// (fault->code 0: none); the values are appended as without it.
bool ParseArgumentW(const wchar16* source, hAutoArg* param, LLex::Fault* fault);
