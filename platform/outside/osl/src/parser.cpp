// Recursive-descent parser of the shading-language subset.
#include <set>

#include "ast.h"
#include "stdheaders.h"

namespace OSL_Kalo::detail {

namespace {

// Turns a token list into a Program of structs, functions and exactly one shader. Parsing runs
// down from declarations through statements to expressions, where each method takes one level of
// precedence and hands the tighter ones on: compound, expression, assignment, ternary, binary,
// unary, postfix, primary. They share one cursor, pos, and the set of struct names read so far,
// which decides whether a name starts a type, so a struct has to be declared before it is used.
// Nothing is recovered: the first error throws CompileError. The types of expressions are not
// checked here.
constexpr int kMaxNesting = 200;

class Parser {
 public:
  // Keeps a reference, so the list must outlive the parser. Its last token has to be the End
  // token: peek and next stop there, and atEnd waits for it.
  explicit Parser(const std::vector<Token>& t) : toks(t) {}

  Program program() {
    Program p;
    while (!atEnd()) {
      if (isWord("struct")) {
        structDecl(p);
      } else if (isShaderType(peek().text) && peek().kind == Token::Ident && peek(1).kind == Token::Ident &&
                 (peek(2).text == "(" || peek(2).text == "[[")) {
        // The shader type words are not reserved, so one counts as a shader's start only where a
        // name and then ( or [[ follow; anything else is tried as a function.
        p.shaders.push_back(shaderDecl());
      } else {
        p.funcs.push_back(funcDecl());
      }
    }
    // Functions declared inside bodies join the others only now; their within number tells them
    // apart from those at the top level.
    for (FuncDecl& f : locals) p.funcs.push_back(std::move(f));
    if (p.shaders.empty()) fail(peek(), "no shader declared");
    if (p.shaders.size() > 1) fail(peek(), "more than one shader declared in one source");
    return p;
  }

 private:
  std::vector<FuncDecl> locals;  // functions declared inside bodies
  std::vector<int> bodies;       // the numbers of the bodies being read, innermost last
  // Starts at 1 because 0 in within means outside any body.
  int nextBody = 1;

  // Looking past the end gives the last token again, so callers may look two tokens ahead without
  // a check of their own.
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = std::min(pos + ahead, toks.size() - 1);
    return toks[i];
  }
  bool atEnd() const { return peek().kind == Token::End; }
  [[noreturn]] void fail(const Token& t, const std::string& what) const { throw CompileError(t.file, t.line, what); }
  const Token& next() {
    const Token& t = peek();
    if (pos < toks.size() - 1) pos++;
    return t;
  }
  bool isWord(const char* w) const { return peek().kind == Token::Ident && peek().text == w; }
  bool isPunct(const char* p, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Punct && peek(ahead).text == p;
  }
  // Matches punctuation and words but not literals: a string whose text is ( is not taken for a
  // parenthesis.
  bool accept(const char* p) {
    if (isPunct(p) || (peek().kind == Token::Ident && peek().text == p)) {
      next();
      return true;
    }
    return false;
  }
  void expect(const char* p) {
    if (!accept(p)) fail(peek(), std::string("syntax error: expected '") + p + "' before '" + describe(peek()) + "'");
  }
  static std::string describe(const Token& t) { return t.kind == Token::End ? "end of file" : t.text; }
  std::string ident() {
    if (peek().kind != Token::Ident) fail(peek(), "syntax error: expected a name before '" + describe(peek()) + "'");
    if (isReserved(peek().text)) fail(peek(), "'" + peek().text + "' is a reserved word and cannot be a name");
    return next().text;
  }
  // The language's keywords and the words it keeps for later: no name.
  static bool isReserved(const std::string& w) {
    static const std::set<std::string> k = {
        "and",    "break",   "closure", "color",       "continue",   "do",      "else",      "emit",
        "float",  "for",     "if",      "illuminance", "illuminate", "int",     "matrix",    "normal",
        "not",    "or",      "output",  "point",       "public",     "return",  "string",    "struct",
        "vector", "void",    "while",   "bool",        "case",       "catch",   "char",      "class",
        "const",  "delete",  "default", "double",      "enum",       "extern",  "false",     "friend",
        "goto",   "inline",  "long",    "new",         "operator",   "private", "protected", "short",
        "signed", "sizeof",  "static",  "switch",      "template",   "this",    "throw",     "true",
        "try",    "typedef", "uniform", "union",       "unsigned",   "varying", "virtual",   "volatile"};
    return k.count(w) != 0;
  }
  static bool isShaderType(const std::string& w) {
    return w == "surface" || w == "displacement" || w == "volume" || w == "light" || w == "shader";
  }
  bool isTypeStart(std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    if (t.kind != Token::Ident) return false;
    static const std::set<std::string> kTypes = {"int",    "float",  "color",  "point", "vector",
                                                 "normal", "matrix", "string", "void",  "closure"};
    return kTypes.count(t.text) || structs.count(t.text);
  }
  // To be called where isTypeStart holds. It reads no brackets: arraySuffix adds the length after
  // the name.
  TypeSpec type() {
    const Token& t = next();
    TypeSpec ts;
    if (t.text == "closure") {
      if (!accept("color")) fail(t, "syntax error: expected 'color' after 'closure'");
      ts.closure = true;
      ts.td = TypeDesc::TypeColor;
      return ts;
    }
    if (structs.count(t.text)) {
      ts.structname = t.text;
      return ts;
    }
    if (!parseTypeName(t.text, ts)) fail(t, "unknown type '" + t.text + "'");
    return ts;
  }
  NodeP node(NK k, const Token& t) {
    auto n = std::make_shared<Node>();
    n->k = k;
    n->file = t.file;
    n->line = t.line;
    return n;
  }
  // Answers 0 for no brackets, -1 for [] and otherwise the length; callers that cannot take an
  // unsized array test for a result below 0. ts changes only when brackets are there.
  int arraySuffix(TypeSpec& ts) {
    if (!accept("[")) return 0;
    if (accept("]")) {
      ts.td.arraylen = -1;
    } else {
      const Token& n = next();
      if (n.kind == Token::Ident) fail(n, "an array's length is a constant integer, not '" + n.text + "'");
      if (n.kind != Token::Int || n.number < 1 || n.number > kMaxArrayLength) fail(n, "bad array length");
      expect("]");
      ts.td.arraylen = static_cast<int>(n.number);
    }
    if (isPunct("[")) fail(peek(), "multi-dimensional arrays are not supported: declare a 1D array");
    return ts.td.arraylen;
  }

  // Gives an empty list when no [[ follows, so it may be called wherever metadata is allowed.
  std::vector<Metadatum> metadata() {
    std::vector<Metadatum> out;
    if (!accept("[[")) return out;
    do {
      Metadatum m;
      const Token& at = peek();
      if (!isTypeStart()) fail(at, "syntax error: expected a metadata type");
      m.type = type();
      if (m.type.closure || m.type.isStruct() || m.type.isVoid() || m.type.isMatrix()) fail(at, "bad metadata type");
      m.name = ident();
      arraySuffix(m.type);
      expect("=");
      auto literal = [&](Value& v) {
        const Token& t = next();
        bool neg = false;
        const Token* lt = &t;
        if (t.text == "-") {
          neg = true;
          lt = &next();
        }
        if (m.type.isString()) {
          if (lt->kind != Token::String) fail(*lt, "metadata '" + m.name + "' needs a string");
          v.s.push_back(lt->text);
        } else if (lt->kind == Token::Int || lt->kind == Token::Float) {
          const double x = neg ? -lt->number : lt->number;
          if (m.type.isInt()) {
            if (lt->kind != Token::Int) fail(*lt, "metadata '" + m.name + "' needs an int");
            v.i.push_back(static_cast<int>(x));
          } else {
            v.f.push_back(static_cast<float>(x));
          }
        } else {
          fail(*lt, "metadata '" + m.name + "' needs a constant");
        }
      };
      // The count the declared type asks for, 2 * 3 = 6 for color[2]. It is not used for [], whose
      // length comes from the values.
      const std::size_t want = static_cast<std::size_t>(m.type.arrayLength()) * m.type.aggregate();
      if (accept("{")) {
        do literal(m.value);
        while (accept(",") && !isPunct("}"));
        expect("}");
      } else if (m.type.isTriple() && isWord("color")) {
        next();
        expect("(");
        do literal(m.value);
        while (accept(","));
        expect(")");
      } else {
        literal(m.value);
      }
      std::size_t have = m.type.isString() ? m.value.s.size() : m.type.isInt() ? m.value.i.size() : m.value.f.size();
      // One number fills a triple: 0.5 becomes 0.5, 0.5, 0.5.
      if (m.type.isTriple() && have == 1) {
        m.value.f.resize(3, m.value.f[0]);
        have = 3;
      }
      if (m.type.isVarLenArray())
        m.type.td.arraylen = static_cast<int>(have / static_cast<std::size_t>(m.type.aggregate()));
      else if (have != want)
        fail(at, "metadata '" + m.name + "' has the wrong number of values");
      out.push_back(std::move(m));
    } while (accept(",") && !isPunct("]]"));
    expect("]]");
    return out;
  }

  void structDecl(Program& p) {
    const Token& at = next();
    StructDecl s;
    s.name = ident();
    if (structs.count(s.name)) fail(at, "struct '" + s.name + "' defined twice");
    expect("{");
    while (!accept("}")) {
      if (!isTypeStart()) fail(peek(), "syntax error: expected a field type");
      const Token& ft = peek();
      TypeSpec t = type();
      if (t.isVoid()) fail(ft, "struct fields must be plain types, closures or structs");
      if (t.isStruct() && !structs.count(t.structname)) fail(ft, "unknown struct '" + t.structname + "'");
      do {
        // A fresh copy for each name, so in float a[2], b the length stays with a.
        TypeSpec ftype = t;
        std::string n = ident();
        if (arraySuffix(ftype) < 0) fail(ft, "struct field arrays need a length");
        for (auto& f : s.fields)
          if (f.first == n) fail(ft, "field '" + n + "' declared twice");
        s.fields.emplace_back(n, ftype);
      } while (accept(","));
      expect(";");
    }
    accept(";");
    if (s.fields.empty()) fail(at, "struct '" + s.name + "' has no fields");
    // Added only after the fields are read, so a struct cannot hold itself: inside its braces its
    // own name does not start a type yet.
    structs.insert(s.name);
    p.structs.push_back(std::move(s));
  }

  // Reads top-level functions and, called from statement, those inside a body. The closure mark
  // stays set only for a closure declared with BUILTIN and a semicolon, which has no body and gets
  // no number; any other function loses it.
  FuncDecl funcDecl() {
    const Token& at = peek();
    FuncDecl f;
    f.file = at.file;
    f.line = at.line;
    // Only a bare file name can be a standard header; a path with a slash is not looked up.
    f.standard = at.file.find('/') == std::string::npos && standardHeader(at.file) != nullptr;
    if (!isTypeStart()) fail(at, "syntax error: unexpected '" + describe(at) + "'");
    f.ret = type();
    f.name = ident();
    f.isClosure = f.ret.closure;
    expect("(");
    if (!accept(")")) {
      do {
        Formal fm;
        fm.isOutput = accept("output");
        if (!isTypeStart()) fail(peek(), "syntax error: expected a parameter type");
        fm.type = type();
        fm.name = ident();
        arraySuffix(fm.type);
        if (isPunct("=")) fail(peek(), "function parameters take no default values: every call passes each one");
        f.formals.push_back(fm);
      } while (accept(",") && !isPunct(")"));
      expect(")");
    }
    metadata();
    if (f.isClosure && isWord("BUILTIN")) {
      next();
      expect(";");
      return f;
    }
    f.isClosure = false;
    // within is taken before this body is pushed, so it names the enclosing one. If a first
    // function takes 1 and the shader 2, a function inside the shader gets within 2 and bodyId 3.
    f.within = bodies.empty() ? 0 : bodies.back();
    f.bodyId = nextBody++;
    bodies.push_back(f.bodyId);
    f.body = block();
    bodies.pop_back();
    return f;
  }

  ShaderDecl shaderDecl() {
    ShaderDecl s;
    const Token& at = next();
    s.shadertype = at.text;
    s.file = at.file;
    s.line = at.line;
    s.name = ident();
    s.meta = metadata();
    expect("(");
    if (!accept(")")) {
      do {
        const Token& pt = peek();
        auto p = node(NK::VarDecl, pt);
        p->isOutput = accept("output");
        if (!isTypeStart()) fail(peek(), "syntax error: expected a parameter type");
        p->type = type();
        if (p->type.isVoid()) fail(pt, "a parameter cannot be void");
        p->s = ident();
        arraySuffix(p->type);
        // A default is required unless the parameter is a struct, which may go without.
        if (!p->type.isStruct()) {
          expect("=");
          p->kids.push_back(initializer());
        } else if (accept("=")) {
          p->kids.push_back(initializer());
        }
        p->meta = metadata();
        s.params.push_back(p);
      } while (accept(",") && !isPunct(")"));
      expect(")");
    }
    // Metadata may stand before the parameters, after them or both; the two lists are joined in
    // that order.
    s.meta = [&] {
      auto more = metadata();
      auto all = s.meta;
      all.insert(all.end(), more.begin(), more.end());
      return all;
    }();
    s.bodyId = nextBody++;
    bodies.push_back(s.bodyId);
    s.body = block();
    bodies.pop_back();
    return s;
  }

  // Lists inside lists become InitList nodes inside one another. {} gives a node with no kids, and
  // a trailing comma is taken.
  NodeP initializer() {
    if (isPunct("{")) {
      auto n = node(NK::InitList, next());
      if (!isPunct("}")) do
          n->kids.push_back(initializer());
        while (accept(",") && !isPunct("}"));
      expect("}");
      return n;
    }
    return expression();
  }

  NodeP block() {
    const Token& at = peek();
    expect("{");
    auto b = node(NK::Block, at);
    while (!accept("}")) {
      // Without this, a missing } would surface as a complaint from statement about an unexpected
      // end of file.
      if (atEnd()) fail(peek(), "syntax error: missing '}'");
      b->kids.push_back(statement());
    }
    return b;
  }

  // The depth of what is being parsed, which bounds both this parser's
  // recursion and the depth of the tree the code generator walks. A chain
  // that a loop builds (a + b + c, a[i][j], x++ ...) nests its nodes as
  // deeply as a recursion would, so each link of it counts once more.
  struct Depth {
    explicit Depth(Parser& p) : parser(p) { deeper(); }
    // Gives back the constructor's level and those added by deeper, so a chain's links stop
    // counting once its method returns.
    ~Depth() { parser.depth -= taken; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    void deeper() {
      taken++;
      if (++parser.depth > kMaxNesting)
        parser.fail(parser.peek(),
                    "expression or statement nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
    }
    Parser& parser;
    int taken = 0;
  };

  // Kids have fixed places, with null for an optional part left out: If has condition, then, else;
  // While condition, body; DoWhile body, condition; For start, condition, step, body. Code that
  // walks the tree has to allow for the nulls.
  NodeP statement() {
    Depth d(*this);
    const Token& at = peek();
    if (isPunct("{")) return block();
    if (accept(";")) return node(NK::Empty, at);
    if (isWord("if")) {
      next();
      auto n = node(NK::If, at);
      expect("(");
      n->kids.push_back(compound());
      expect(")");
      n->kids.push_back(statement());
      n->kids.push_back(accept("else") ? statement() : nullptr);
      return n;
    }
    if (isWord("while")) {
      next();
      auto n = node(NK::While, at);
      expect("(");
      n->kids.push_back(compound());
      expect(")");
      n->kids.push_back(statement());
      return n;
    }
    if (isWord("do")) {
      next();
      auto n = node(NK::DoWhile, at);
      n->kids.push_back(statement());
      if (!accept("while")) fail(peek(), "syntax error: expected 'while'");
      expect("(");
      n->kids.push_back(compound());
      expect(")");
      expect(";");
      return n;
    }
    if (isWord("for")) {
      next();
      auto n = node(NK::For, at);
      expect("(");
      // Each of the three ways uses up the first semicolon: accept here, varDecl by itself, the
      // expression by its expect.
      if (accept(";"))
        n->kids.push_back(nullptr);
      else if (isTypeStart())
        n->kids.push_back(varDecl());
      else {
        auto e = node(NK::ExprStmt, peek());
        e->kids.push_back(compound());
        expect(";");
        n->kids.push_back(e);
      }
      n->kids.push_back(isPunct(";") ? nullptr : compound());
      expect(";");
      n->kids.push_back(isPunct(")") ? nullptr : compound());
      expect(")");
      n->kids.push_back(statement());
      return n;
    }
    if (isWord("return")) {
      next();
      auto n = node(NK::Return, at);
      if (!isPunct(";")) n->kids.push_back(expression());
      expect(";");
      return n;
    }
    if (isWord("break") || isWord("continue")) {
      auto n = node(next().text == "break" ? NK::Break : NK::Continue, at);
      expect(";");
      return n;
    }
    // A type, a name and ( together mean a function. An Empty node keeps its place in the body
    // while the function itself goes to locals; one declared inside it lands there first, since
    // its body is read before the push.
    if (isTypeStart() && peek(1).kind == Token::Ident && peek(2).kind == Token::Punct && peek(2).text == "(" &&
        peek().text != "closure") {
      // A function of this body alone.
      locals.push_back(funcDecl());
      return node(NK::Empty, at);
    }
    // float x is a declaration, float(x) an expression: a name after the type word decides.
    if (isTypeStart() && peek(1).kind == Token::Ident) return varDecl();
    auto n = node(NK::ExprStmt, at);
    n->kids.push_back(compound());
    expect(";");
    return n;
  }

  // One or more declarations of one type, as a block of VarDecl nodes.
  NodeP varDecl() {
    const Token& at = peek();
    TypeSpec t = type();
    if (t.isVoid()) fail(at, "a variable cannot be void");
    auto group = node(NK::Block, at);
    group->s = "decl";  // no scope of its own
    do {
      auto v = node(NK::VarDecl, peek());
      v->type = t;
      v->s = ident();
      const bool unsized = arraySuffix(v->type) < 0;
      if (accept("=")) v->kids.push_back(initializer());
      // An array of no length takes the length of its initialiser list.
      if (unsized) {
        if (v->kids.empty() || v->kids[0]->k != NK::InitList || v->kids[0]->kids.empty())
          fail(at, "a local array of no length needs an initialiser list");
        if (v->kids[0]->kids.size() > static_cast<std::size_t>(kMaxArrayLength)) fail(at, "bad array length");
        // Counts the entries of the outer list only: float a[] = {1, 2, 3} gets length 3.
        v->type.td.arraylen = static_cast<int>(v->kids[0]->kids.size());
      }
      group->kids.push_back(v);
    } while (accept(","));
    expect(";");
    return group;
  }

  NodeP expression() {
    // One pass from here down to primary holds 14 levels: this one, assignment, ternary, ten of
    // binary and unary. A pair of parentheses therefore uses 14 of kMaxNesting.
    Depth d(*this);
    return assignment();
  }
  // Expressions separated by commas, where the grammar takes them: in
  // parentheses, conditions, a for's clauses and statements.
  NodeP compound() {
    NodeP e = expression();
    if (!isPunct(",")) return e;
    auto n = node(NK::Comma, peek());
    n->line = e->line;
    n->file = e->file;
    n->kids.push_back(e);
    while (accept(",")) n->kids.push_back(expression());
    return n;
  }
  // Groups to the right: a = b = c gives a = (b = c). The left side may be any expression here;
  // whether it can be assigned is not checked.
  NodeP assignment() {
    Depth d(*this);
    NodeP lhs = ternary();
    static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "&=", "|=", "^=", "<<=", ">>="};
    for (const char* op : kOps)
      if (isPunct(op)) {
        auto n = node(NK::Assign, next());
        n->s = op;
        n->kids.push_back(lhs);
        n->kids.push_back(assignment());
        return n;
      }
    return lhs;
  }
  NodeP ternary() {
    Depth d(*this);
    NodeP c = binary(0);
    if (!isPunct("?")) return c;
    auto n = node(NK::Ternary, next());
    n->kids.push_back(c);
    // The middle takes a full expression, the last part only a ternary: a ? b : c ? d : e groups
    // to the right, and a ? b : c = d is read as (a ? b : c) = d.
    n->kids.push_back(expression());
    expect(":");
    n->kids.push_back(ternary());
    return n;
  }
  // Levels run from the loosest operators to the tightest, and past the last one unary takes over.
  // In 1 + 2 * 3 the + is met at level 8 and its right side is read at level 9, which takes 2 * 3
  // whole.
  NodeP binary(int level) {
    static const std::vector<std::vector<std::string>> kLevels = {
        {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == static_cast<int>(kLevels.size())) return unary();
    Depth d(*this);
    NodeP lhs = binary(level + 1);
    for (;;) {
      bool matched = false;
      for (const auto& op : kLevels[static_cast<std::size_t>(level)])
        if (isPunct(op.c_str())) {
          // The language has no %= (its assignments are = += -= *= /= &= |=
          // ^= <<= >>=): say so rather than stumble on the '='.
          if (op == "%" && isPunct("=", 1))
            fail(peek(), "'%=' is not an assignment of the language; write 'x = x % y'");
          d.deeper();
          auto n = node(NK::Binary, next());
          n->s = op;
          // What has been read so far becomes the left kid, so a - b - c is (a - b) - c; the right
          // side starts one level tighter to leave the second - to this loop.
          n->kids.push_back(lhs);
          n->kids.push_back(binary(level + 1));
          lhs = n;
          matched = true;
          break;
        }
      if (!matched) return lhs;
    }
  }
  NodeP unary() {
    Depth d(*this);
    const Token& at = peek();
    if (isPunct("-") || isPunct("!") || isPunct("~") || isPunct("+")) {
      auto n = node(NK::Unary, next());
      n->s = at.text;
      // The operand is a unary, not a binary, so -a * b is (-a) * b.
      n->kids.push_back(unary());
      return n;
    }
    if (isPunct("++") || isPunct("--")) {
      auto n = node(NK::PreInc, next());
      n->s = at.text;
      n->kids.push_back(unary());
      return n;
    }
    // A cast: (float) x.
    if (isPunct("(") && isTypeStart(1) && isPunct(")", 2)) {
      next();
      const Token& tt = next();
      next();
      // The same kind of node that float(x) gets in primary. Only a type of one word fits the test
      // above, and the operand is a unary, so (float) a * b converts a alone.
      auto n = node(NK::Call, tt);
      n->s = tt.text;
      n->kids.push_back(unary());
      return n;
    }
    return postfix(primary());
  }
  NodeP postfix(NodeP e) {
    Depth d(*this);
    for (;;) {
      const Token& at = peek();
      // Counted only when a link follows, and before it is read. a[i].x++ ends as a PostInc of a
      // Field of an Index.
      if (isPunct("[") || isPunct(".") || isPunct("++") || isPunct("--")) d.deeper();
      if (accept("[")) {
        auto n = node(NK::Index, at);
        n->kids.push_back(e);
        n->kids.push_back(expression());
        expect("]");
        e = n;
      } else if (accept(".")) {
        auto n = node(NK::Field, at);
        n->kids.push_back(e);
        n->s = ident();
        e = n;
      } else if (isPunct("++") || isPunct("--")) {
        auto n = node(NK::PostInc, next());
        n->s = at.text;
        n->kids.push_back(e);
        e = n;
      } else {
        return e;
      }
    }
  }
  NodeP primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Token::Int: {
        auto n = node(NK::IntLit, next());
        n->num = t.number;
        return n;
      }
      case Token::Float: {
        auto n = node(NK::FloatLit, next());
        n->num = t.number;
        return n;
      }
      case Token::String: {
        auto n = node(NK::StrLit, next());
        n->s = t.text;
        // Adjacent literals join.
        while (peek().kind == Token::String) n->s += next().text;
        return n;
      }
      case Token::Ident: {
        // No check for reserved words, unlike ident: color(1, 0, 0) has to come through here as a
        // Call.
        next();
        if (isPunct("(")) {
          auto n = node(NK::Call, t);
          n->s = t.text;
          next();
          if (!accept(")")) {
            // expression rather than compound, so a comma parts arguments instead of making a
            // Comma node.
            do n->kids.push_back(expression());
            while (accept(",") && !isPunct(")"));
            expect(")");
          }
          return n;
        }
        auto n = node(NK::Ident, t);
        n->s = t.text;
        return n;
      }
      case Token::Punct:
        if (t.text == "(") {
          next();
          // Parentheses leave no node; the grouping shows only in the shape of the tree.
          NodeP e = compound();
          expect(")");
          return e;
        }
        // A {} list takes its type from where it goes: what it is
        // assigned to, the function's return type, the formal it is
        // passed to.
        if (t.text == "{") return initializer();
        [[fallthrough]];
      default: fail(t, "syntax error: unexpected '" + describe(t) + "'");
    }
  }

  const std::vector<Token>& toks;
  std::size_t pos = 0;
  int depth = 0;
  std::set<std::string> structs;
};

}  // namespace

// Each call has its own Parser, so no struct names or body numbers carry over from one source to
// the next.
Program parseProgram(const std::vector<Token>& toks) { return Parser(toks).program(); }

}  // namespace OSL_Kalo::detail
