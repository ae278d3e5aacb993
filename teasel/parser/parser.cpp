// The argument parser.
#include "parser/parser.h"

#include "holm/host/wtext.h"
#include "runtime_vars.h"

namespace {

// A word without a text buffer matches nothing, so the keyword tests below never compare against a
// null text.
bool IsText(const LexWord* w, const char16_t* text) {
    return w->text.buffer && holm::wtext::Cmp(w->text.buffer, text) == 0;
}

// Only strings and characters may be wrapped by _T(...) or the L prefix.
bool IsLiteral(int32_t type) { return type == kLexString || type == kLexChar; }

}  // namespace

// A fresh tree owns a fresh node; the private constructor that AddChild uses adopts a given node
// instead.
LGrammarTree::LGrammarTree() : node(new LGrammarNode) {}

// Frees the node and, recursively, every child, so a tree pushed into children by hand (as
// Is_exp_list does) must be a heap tree that nothing else frees.
LGrammarTree::~LGrammarTree() {
    delete node;
    for (LGrammarTree* c : children) delete c;
}

LGrammarTree* LGrammarTree::AddChild(LGrammarNode* n) {
    auto* child = new LGrammarTree(n);  // the child holds `n` in place of a fresh node of its own
    children.push_back(child);
    return child;
}

LParser::LParser(int type) : syntax_type(type) {}

// The leaf copies the word's type, text and span, so the tree outlives the lexer's words; a null
// tree makes this a no-op.
void LParser::AddNode(LGrammarTree* tree, SyntaxType type, LexWord* w) {
    if (!tree || !w) return;
    auto* n = new LGrammarNode;
    n->syntax = type;
    n->type = w->type;
    if (w->text.buffer && w->text.length > 0) n->text.Copy(w->text.buffer, w->text.length);  // tokens hold no zero
    n->line = w->line;
    n->column = w->column;
    n->endLine = w->endLine;
    n->endColumn = w->endColumn;
    tree->AddChild(n);
}

// value: a number, a literal, _T("..."), L"...", true, false or null. The
// list ends with the end word, which matches nothing, and every look-ahead
// stays inside it.
bool LParser::Is_value(std::vector<LexWord*>* words, int& index, LGrammarTree* tree) {
    const int n = int(words->size());
    if (index < 0 || index >= n) return false;
    LexWord* w = (*words)[size_t(index)];
    switch (w->type) {
        case kLexInteger:
        case kLexFloat:
        case kLexSuffixed:
        case kLexString:
        case kLexChar:
            AddNode(tree, kSyntaxLeaf, w);
            ++index;
            return true;
        case kLexKeyword:
            break;
        default:
            return false;
    }
    // Past the end the lambda answers null, so a _T or L as the last word fails instead of reading
    // beyond the list.
    auto at = [&](int k) { return index + k < n ? (*words)[size_t(index + k)] : nullptr; };
    // _T("ab") takes four words but keeps only the literal, giving the same leaf as a bare "ab".
    if (IsText(w, u"_T")) {
        LexWord *open = at(1), *literal = at(2), *close = at(3);
        if (!open || !literal || !close || open->type != kLexOpenParen || !IsLiteral(literal->type) ||
            close->type != kLexCloseParen)
            return false;
        AddNode(tree, kSyntaxLeaf, literal);
        index += 4;
        return true;
    }
    if (IsText(w, u"L")) {
        LexWord* literal = at(1);
        if (!literal || !IsLiteral(literal->type)) return false;
        AddNode(tree, kSyntaxLeaf, literal);
        index += 2;
        return true;
    }
    // These keep their keyword type as a leaf; ValueOf turns them into an empty value.
    if (IsText(w, u"true") || IsText(w, u"false") || IsText(w, u"null")) {
        AddNode(tree, kSyntaxLeaf, w);
        ++index;
        return true;
    }
    return false;
}

// One or more values in parentheses, separated by commas: (1, 2) gives the leaves "(", "1", ",",
// "2", ")". The root is marked CustomValue even when the rule then fails.
bool LParser::Is_CustomValue(std::vector<LexWord*>* words, int& index, LGrammarTree* tree) {
    const int start = index;
    const int n = int(words->size());
    if (tree) {
        tree->node->syntax = kSyntaxCustomValue;
        tree->node->text = u"CustomValue";
    }
    if (index < 0 || index >= n || (*words)[size_t(index)]->type != kLexOpenParen) return false;
    AddNode(tree, kSyntaxLeaf, (*words)[size_t(index++)]);
    for (;;) {
        // A value is required after "(" and after each comma, so "()" and "(1,)" both fail here.
        if (!Is_value(words, index, tree)) break;
        if (index >= n) break;
        LexWord* w = (*words)[size_t(index)];
        if (w->type == kLexCloseParen) {
            AddNode(tree, kSyntaxLeaf, w);
            ++index;
            return true;
        }
        if (w->type != kLexComma) break;
        AddNode(tree, kSyntaxLeaf, w);
        ++index;
    }
    // The index goes back, but leaves already added stay in the tree; Is_exp_list throws that
    // sub-tree away.
    index = start;
    return false;
}

// Items are identifiers, parenthesised byte lists or plain values, with each comma kept as a leaf
// of the root.
bool LParser::Is_exp_list(std::vector<LexWord*>* words, int& index, LGrammarTree* tree) {
    const int start = index;
    const int n = int(words->size());
    if (tree) {
        tree->node->syntax = kSyntaxExpList;
        tree->node->text = u"exp_list";
        tree->children.reserve(size_t(n));  // at most one child per word
    }
    for (;;) {
        if (index < 0 || index >= n) break;
        LexWord* w = (*words)[size_t(index)];
        if (w->type == kLexIdentifier) {
            AddNode(tree, kSyntaxLeaf, w);
            ++index;
        } else {
            // Each attempt gets its own sub-tree, so a failed byte list leaves no partial leaves
            // in the root.
            auto* sub = new LGrammarTree;
            if (Is_CustomValue(words, index, sub)) {
                if (tree) tree->children.push_back(sub);
                else delete sub;
            } else {
                delete sub;
                // A word that starts no item ends the list; right after a comma that means
                // failure.
                if (!Is_value(words, index, tree)) break;
            }
        }
        if (index < n && (*words)[size_t(index)]->type == kLexComma) {
            AddNode(tree, kSyntaxLeaf, (*words)[size_t(index)]);
            ++index;
            continue;  // an item must follow
        }
        return true;
    }
    // A trailing comma lands here too: "1," restores the index and fails.
    index = start;
    return false;
}

namespace {

// The value of one item of the root; null for a comma.
hValue* ValueOf(LGrammarTree* item) {
    LGrammarNode* node = item->node;
    const wchar16* text = node->text.buffer ? node->text.buffer : u"";
    // Each value leaf becomes one byte through Wtoi and a mask, so (1, 258) gives the bytes 1 and
    // 2; Fits has already held the count to kValuePayloadBytes.
    if (node->syntax == kSyntaxCustomValue) {
        uint8_t bytes[kValuePayloadBytes];
        int count = 0;
        for (LGrammarTree* c : item->children) {
            const int32_t t = c->node->type;
            if (t == kLexComma || t == kLexOpenParen || t == kLexCloseParen) continue;
            bytes[count++] = uint8_t(holm::wtext::Wtoi(c->node->text.buffer ? c->node->text.buffer : u"") & 0xff);
        }
        auto* v = new hValue;
        v->SetBytes(bytes, count);
        return v;
    }
    // Commas in the root give no value.
    if (node->type == kLexComma) return nullptr;
    auto* v = new hValue;
    switch (node->type) {
        case kLexInteger: *v = int(holm::wtext::Wtoi(text)); break;
        case kLexFloat: *v = holm::wtext::Wcstod(text, nullptr); break;
        case kLexString: {
            // The text without its quotes.
            const int length = node->text.length;
            *v = u"";
            // The token still holds its quotes, so "" (length 2) leaves an empty string and "ab"
            // copies the two characters between them.
            if (length > 2) v->AsString()->Copy(text + 1, length - 2);
            break;
        }
        // 'a' gives text[1], the character after the opening quote; a text of one unit gives 0.
        case kLexChar: *v = wchar16(node->text.length > 1 ? text[1] : 0); break;
        case kLexIdentifier: {
            // "obj_<id>": the first four characters are skipped.
            const int64_t id = node->text.length > 4 ? holm::wtext::Wtoi64(text + 4) : 0;
            _hobject* obj = nullptr;
            // An id of 0, or no host environment, leaves a null object.
            if (id != 0 && g_RuntimeVars.env)
                obj = static_cast<_hobject*>(g_RuntimeVars.env->table->ObjectById(g_RuntimeVars.env, uint64_t(id)));
            *v = obj;
            break;
        }
        default: break;  // true, false, null, suffixed numbers: an empty value
    }
    return v;
}

// The values a list item gives (0 for a comma) and whether a byte list fits.
bool Fits(LGrammarTree& root, int room) {
    // Counts values the way ValueOf makes them, one per item except commas: "1, (2, 3)" counts 2,
    // and the byte list fails when it holds more bytes than a payload has.
    int values = 0;
    for (LGrammarTree* item : root.children) {
        if (item->node->syntax == kSyntaxCustomValue) {
            int bytes = 0;
            for (LGrammarTree* c : item->children) {
                const int32_t t = c->node->type;
                if (t != kLexComma && t != kLexOpenParen && t != kLexCloseParen) ++bytes;
            }
            if (bytes > kValuePayloadBytes) return false;
        } else if (item->node->type == kLexComma) {
            continue;
        }
        ++values;
    }
    return values <= room;
}

// Lexes and parses the text; false when it is not an argument list, or when
// its values would not fit the list (more than 32 values, or more than 32
// bytes in one byte list): nothing is appended then.
bool ParseArgument(LWideString& s, hAutoArg* param, LLex::Fault* fault) {
    LLex lex(kSyntaxCpp);
    lex.Compile(s);
    // The fault is handed back even when parsing then fails.
    if (fault) *fault = lex.fault;
    LParser parser(0);
    int index = 0;
    if (!parser.Is_exp_list(&lex.words, index, &parser.root)) return false;
    // Nothing is appended unless every value fits, so the list is never left half filled.
    if (!Fits(parser.root, kMaxArgs - param->count)) return false;
    for (LGrammarTree* item : parser.root.children)
        if (hValue* v = ValueOf(item)) param->items[param->count++] = v;
    return true;
}

}  // namespace

bool ParseArgumentW(const wchar16* source, hAutoArg* param) { return ParseArgumentW(source, param, nullptr); }

bool ParseArgumentW(const wchar16* source, hAutoArg* param, LLex::Fault* fault) {
    if (fault) *fault = {};
    // A null list or a null or empty text appends nothing and still answers true.
    if (!param || !source || !source[0]) return true;
    // A count outside 0 .. kMaxArgs is left untouched.
    if (param->count < 0 || param->count > kMaxArgs) return true;
    LWideString text;
    text = source;
    // When parsing fails, say on "(1,", the whole text becomes one string value instead.
    if (ParseArgument(text, param, fault)) return true;
    if (param->count >= kMaxArgs) return true;  // no room even for the text itself
    auto* v = new hValue;
    *v = source;
    param->items[param->count++] = v;
    return true;
}
