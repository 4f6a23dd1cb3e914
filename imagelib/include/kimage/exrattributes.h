#pragma once
// The metadata the EXR writers put into an OpenEXR header besides the image
// description: the render camera (eleven "camera..." attributes), the stamp
// text, the renderer's information entries ("kaloInfo/<name>") and the
// extra attributes a user types as one line of text.
//
// Extra-attribute text: entries name=value separated by ';' (whitespace
// around names, values and separators is dropped). A value is an int, a
// float (digits, sign, '.', lower-case 'e'), a bracketed tuple of 1, 2, 3,
// 4, 9 or 16 numbers (int, v2i, v3i, box2i or float, v2f, v3f, box2f, m33f,
// m44f) or a string (a pair of enclosing quotes or apostrophes removed).
#include <ImfHeader.h>

#include "kimage/infomap.h"
#include "kimage/rawimageformat.h"
#include "kutils/errorcode.h"

namespace KImage {

// The eleven camera attributes, in the record's order.
void insertCameraAttributes(Imf::Header& header, const RawCameraInfo& camera);
// "stampText"; nothing for a null or empty text.
void insertStampText(Imf::Header& header, const char* text);
// One string attribute "kaloInfo/<name>" per entry.
void insertInfoAttributes(Imf::Header& header, const InfoMap& info);

// True for the attributes that describe the image itself (windows,
// channels, compression, line order, tiles, part type and name, ...): user
// text never replaces them.
bool isStructuralEXRAttribute(const char* name);
// The structural attributes and the writers' own: the camera attributes,
// "stampText" and every "kaloInfo/" name.
bool isReservedEXRAttribute(const char* name);

// Parses text (changed in place) into header attributes, each inserted as
// soon as its value is complete, under the numeric "C" locale. Attributes
// before a syntax error stay. Codes: -1 "attribute name expected at
// position %d", -2 "attribute value expected at position %d", -3
// "Unexpected end of stream at position %d", -4 "Unexpected token '%c' at
// position %d"; an attribute with a reserved name, or one of the same name
// and another type as one in the header, is skipped and the parse goes on, the
// result then being -5 for the first of them. Positions count from the
// first character after the leading whitespace. OpenEXR's own refusals are
// caught: nothing is thrown.
KUtils::ErrorCode WriteEXRExtraAttributes(Imf::Header& header, char* text);

}  // namespace KImage
