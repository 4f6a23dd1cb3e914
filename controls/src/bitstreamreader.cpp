#include "controls/bitstreamreader.h"

#include <vector>

#include "controls/debuglog.h"

BitStreamReader::BitStreamReader() : bytes(0, 4) {}

BitStreamReader::~BitStreamReader() { freeTables(); }

void BitStreamReader::freeTables() {
  tree = false;
  delete[] nodes;
  delete[] symbols;
  nodes = nextNode = nodesEnd = nullptr;
  symbols = nullptr;
  symbolTotal = 0;
}

bool BitStreamReader::open(const void* data, std::size_t size) {
  freeTables();
  file = nullptr;
  cursor = static_cast<const unsigned char*>(data);
  end = cursor ? cursor + size : cursor;
  bitPos = 0;
  error = false;
  return readHeader();
}

bool BitStreamReader::open(FILE* f) {
  freeTables();
  file = f;
  cursor = &byteBuffer;
  end = nullptr;
  bitPos = 0;
  error = f == nullptr;
  return !error && readHeader();
}

std::uint32_t BitStreamReader::readBit() {
  if (error) return 0;
  if (file) {
    if (bitPos == 0) {
      const int c = std::fgetc(file);
      if (c == EOF) {
        error = true;
        return 0;
      }
      byteBuffer = static_cast<unsigned char>(c);
    }
  } else if (cursor == end) {
    error = true;
    return 0;
  }
  const std::uint32_t bit = (*cursor >> bitPos) & 1u;
  if (++bitPos == 8) {
    bitPos = 0;
    if (!file) cursor++;
  }
  return bit;
}

std::uint64_t BitStreamReader::readBits(int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n && i < 64; i++) v |= static_cast<std::uint64_t>(readBit()) << i;
  return v;
}

BitStreamReader::Node* BitStreamReader::takeNodes() {
  if (nextNode + 2 > nodesEnd) return nullptr;
  Node* pair = nextNode;
  nextNode += 2;
  return pair;
}

bool BitStreamReader::readHeader() {
  const int mode = static_cast<int>(readBits(8));
  if (error) return false;
  if (mode != 0) {
    width = mode;
    offset = static_cast<std::int32_t>(readBits(32));
    // A symbol wider than its 32-bit value is no stream of ours.
    if (width > 32) error = true;
    return !error;
  }
  tree = true;
  const std::uint32_t n = static_cast<std::uint32_t>(readBits(32));
  offset = static_cast<std::int32_t>(readBits(32));
  const int weightWidth = static_cast<int>(readBits(6));
  const int valueWidth = static_cast<int>(readBits(6));
  if (error || n > 0x7fffffffu) {
    error = true;
    return false;
  }
  width = static_cast<std::int32_t>(n);
  // Grown as entries are read, so a count the stream does not back costs
  // only what the stream holds.
  std::vector<Symbol> read;
  std::uint64_t weight = 0, total = 0;
  for (std::uint32_t i = 0; i < n; i++) {
    if (readBit()) weight = readBits(weightWidth) & 0xffffffffu;
    const std::int32_t value = valueWidth ? static_cast<std::int32_t>(readBits(valueWidth)) : 0;
    if (error) return false;
    read.push_back({value, static_cast<std::int32_t>(weight)});
    total += static_cast<std::uint32_t>(weight);
  }
  symbolTotal = static_cast<int>(n);
  symbols = new Symbol[n ? n : 1];
  for (std::uint32_t i = 0; i < n; i++) symbols[i] = read[i];
  if (n == 0) return true;
  nodes = new Node[2 * static_cast<std::size_t>(n)]();
  nodesEnd = nodes + 2 * static_cast<std::size_t>(n);
  nextNode = nodes + 1;
  // A root split that leaves one side empty builds no tree: the root stays
  // the blank leaf, as the writers of these streams leave it.
  std::uint64_t left = 0;
  const int split = n > 1 ? weightedSplit(0, static_cast<int>(n), total, left) : 1;
  if (n > 1 && (split <= 0 || split >= static_cast<int>(n))) return true;
  buildTree(0, static_cast<int>(n), nodes, total, 0, 0);
  return true;
}

int BitStreamReader::weightedSplit(int first, int count, std::uint64_t weight, std::uint64_t& left) const {
  // Split where the cumulative weight is nearest half; a tie goes after the
  // symbol.
  const std::uint64_t half = weight / 2;
  std::uint64_t before = 0, after = 0;
  int k = 0;
  for (; k < count; k++) {
    after = before + static_cast<std::uint32_t>(symbols[first + k].weight);
    if (after >= half) break;
    before = after;
  }
  if (k == count) k = count - 1;
  const bool past = half - before >= after - half;
  left = past ? after : before;
  return past ? k + 1 : k;
}

void BitStreamReader::buildTree(int first, int count, Node* node, std::uint64_t weight, std::uint64_t code, int depth) {
  for (;;) {
    // Weighted halving keeps the depth near the bits of the total weight;
    // this only bounds the stack against a table built to defeat it.
    if (depth >= 256) count = count > 1 ? 1 : count;
    if (count <= 1) {
      node->number = count == 1 ? symbols[first].value : 0;
      node->child[0] = node->child[1] = nullptr;
      if (codeTable && count == 1) codeTable[first] = {code, depth};
      return;
    }
    std::uint64_t left = 0;
    int split = weightedSplit(first, count, weight, left);
    // Below the root, a split that leaves one side empty (an odd total
    // sitting on the first symbol, or the walk running to the end) takes one
    // symbol off the end that is not empty, so that every inner node has two
    // real children.
    if (split <= 0) {
      split = 1;
      left = static_cast<std::uint32_t>(symbols[first].weight);
    } else if (split >= count) {
      split = count - 1;
      left = weight - static_cast<std::uint32_t>(symbols[first + count - 1].weight);
    }
    Node* pair = takeNodes();
    if (!pair) {
      node->number = symbols[first].value;
      node->child[0] = node->child[1] = nullptr;
      return;
    }
    node->number = first + split;
    node->child[0] = pair;
    node->child[1] = pair + 1;
    buildTree(first, split, pair, left, code, depth + 1);
    // The right part continues here instead of recursing.
    if (depth < 64) code |= std::uint64_t{1} << depth;
    node = pair + 1;
    first += split;
    count -= split;
    weight -= left;
    depth++;
  }
}

std::int64_t BitStreamReader::decodeSymbol() {
  if (tree && !nodes) {
    // A table without symbols decodes nothing.
    error = true;
    return 0;
  }
  if (nodes) {
    const Node* n = nodes;
    while (!n->isLeaf() && !error) n = n->child[readBit()];
    return static_cast<std::int64_t>(n->number) + offset;
  }
  const int w = width < 0 ? 0 : (width > 32 ? 32 : width);
  return static_cast<std::int64_t>(static_cast<std::int32_t>(readBits(w))) + offset;
}

int DecodeAndExpand(BitStreamReader& reader, std::int32_t* out, int count, std::int32_t base) {
  int done = 0;
  while (done < count) {
    const std::int64_t v = reader.decodeSymbol();
    if (reader.failed()) break;
    if (v >= 0) {
      out[done++] = static_cast<std::int32_t>(base + v);
      continue;
    }
    const std::int64_t run = -v;
    if (done == 0 || run > count - done) {
      logPrintf("DecodeAndExpand - constant sequence longer than expected\n");
      break;
    }
    for (std::int64_t i = 0; i < run; i++, done++) out[done] = out[done - 1];
  }
  return done;
}
