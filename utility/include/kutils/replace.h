#pragma once
// Pattern replacement in buffers and strings, and expansion of ${NAME}
// environment references (asset search paths).
#include "kutils/charstring.h"

namespace KUtils {

// Replaces every occurrence of pattern that the text held, within a buffer
// of size bytes: text that no longer fits is cut and terminated at size - 1.
// Text brought in by a replacement is not searched again.
void replaceInPlace(char* text, int size, const char* pattern, const char* replacement);

// Copies source into target (size bytes) with every occurrence of pattern
// replaced; with addDot a '.' goes before a replacement that is not at the
// start and does not follow a '.'. True when something was replaced or the
// result was cut.
bool replaceAllCopy(char* target, int size, const char* source, const char* pattern, const char* replacement,
                    bool addDot);

// Replaces every non-overlapping occurrence; an empty pattern changes nothing.
void replaceAll(CharString& text, const CharString& pattern, const CharString& replacement);

// The innermost reference: end at the first '}' of the text, start at the
// last "${" before it. False when there is none.
bool findVariableReference(char* text, char** start, char** end);
bool findVariableReference(const char* text, const char** start, const char** end);

// Replaces ${NAME} references by the environment's values (empty when not
// set) until none is left, inner references first. Each round replaces every
// occurrence of one reference. Values that keep producing references stop
// expanding after 256 rounds, and a round that would make the text longer
// than 65536 characters (and longer than it is) is not made: the text then
// keeps its remaining references. True when no reference is left; false
// when expansion stopped at either bound (a variable that refers to itself).
bool expandEnvironment(CharString& text);

}  // namespace KUtils
