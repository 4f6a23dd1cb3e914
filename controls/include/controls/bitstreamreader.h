#pragma once
// Reads bit-packed integer symbols from an open C file or a block of memory.
// Bits are taken from each byte from bit 0 to bit 7; a field is assembled
// least significant bit first. The header gives either a fixed symbol width
// (first byte non-zero: the width, then a 32-bit offset) or a table of
// symbols with weights (first byte 0: count, offset, weight and value
// widths, then the symbols), from which a decoding tree is built by weighted
// halving.
//
// Every read is bounded by what the source holds: reading past the end (of
// the block, or of the file) sets the error flag and yields 0 bits, and the
// symbol table of a header only grows as its entries are actually read.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "controls/iarray.h"

class BitStreamReader {
 public:
  struct Symbol {
    std::int32_t value;
    std::int32_t weight;
  };
  struct Node {
    // An inner node's split index; a leaf's symbol value.
    std::int32_t number;
    Node* child[2];
    bool isLeaf() const { return child[0] == nullptr; }
  };
  // Code word (first bit in bit 0) and length of every symbol, filled by
  // buildTree when the reader has a table.
  struct Code {
    std::uint64_t word;
    int length;
  };

  BitStreamReader();
  ~BitStreamReader();
  BitStreamReader(const BitStreamReader&) = delete;
  BitStreamReader& operator=(const BitStreamReader&) = delete;

  // Reads the header and builds the decoding tree. False when the header is
  // cut short or its counts exceed what the source holds (the reader is
  // then failed and decodes nothing).
  bool open(const void* data, std::size_t size);
  bool open(FILE* file);

  // One bit; a field of n bits (at most 64) least significant bit first.
  std::uint32_t readBit();
  std::uint64_t readBits(int n);
  // The next symbol (through the tree, or `width` raw bits), plus `offset`.
  std::int64_t decodeSymbol();

  bool failed() const { return error; }
  bool isTreeMode() const { return tree; }
  const Node* root() const { return nodes; }
  int symbolCount() const { return symbolTotal; }
  const Symbol* symbolTable() const { return symbols; }

  // Fills `node` for the symbols [first, first + count) of total weight
  // `weight`; code words are recorded when `codeTable` is set.
  void buildTree(int first, int count, Node* node, std::uint64_t weight, std::uint64_t code, int depth);

  std::int32_t width = 0;
  std::int32_t offset = 0;
  // Set by a writer that wants the codes of the tree it builds.
  Code* codeTable = nullptr;

 private:
  bool readHeader();
  void freeTables();
  Node* takeNodes();
  // The weighted-halving split of symbols first .. first + count - 1 of
  // total weight: the split index (0 .. count) relative to first, with the
  // weight left of it in left.
  int weightedSplit(int first, int count, std::uint64_t weight, std::uint64_t& left) const;

  Symbol* symbols = nullptr;
  int symbolTotal = 0;
  Node* nodes = nullptr;
  Node* nextNode = nullptr;
  Node* nodesEnd = nullptr;
  FILE* file = nullptr;
  const unsigned char* cursor = nullptr;
  const unsigned char* end = nullptr;
  unsigned char byteBuffer = 0;
  int bitPos = 0;
  bool tree = false;
  bool error = false;
  iArray<char, int, 0> bytes;
};

// Decodes `count` values into `out`: a symbol v >= 0 stores base + v; a
// negative -k repeats the previous value k times. Answers the number of
// values stored; fewer than `count` when the stream ends or is damaged, or
// a run passes the end ("DecodeAndExpand - constant sequence longer than
// expected\n" in the debug log) or comes before any value.
int DecodeAndExpand(BitStreamReader& reader, std::int32_t* out, int count, std::int32_t base);
