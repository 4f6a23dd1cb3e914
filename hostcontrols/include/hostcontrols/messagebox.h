#pragma once
// The control utilities' message boxes in the host: every message goes to
// the debug log first ("Message: ..."), nothing is shown while the host runs
// in quiet mode, the host's main window owns the box, and "do not show this
// again" choices are bits of an integer-table parameter of a parameter
// block (bit b in entry b / 32).
#include "controls/messagedialog.h"
#include "max/core/maxtypes.h"

class IParamBlock2;

// The id of the button that closed the box, 0 when it was closed otherwise;
// in quiet mode 5 for the Abort, Retry, Ignore set and 2 for the others,
// without showing anything. See runMessageDialog for the arguments.
int showMessageDialog(const char* message, unsigned flags, const char* linkText, const char* url, int* doNotShowAgain,
                      const char* const* customTexts);
// Type 2 error, 1 warning, anything else information; 2 when muted, without
// a parameter block or in quiet mode, else the button.
int showMessageOnce(const char* message, IParamBlock2* block, ParamID paramId, int bit, int type, const char* linkText,
                    const char* url);
// 6 Yes or 7 No (the remembered answer while muted), 0 when the box was
// closed otherwise, 2 without a parameter block or in quiet mode.
int askYesNoOnce(const char* message, IParamBlock2* block, ParamID muteParamId, ParamID answerParamId, int bit,
                 const char* linkText, const char* url);
// True without a parameter block or when the bit is set.
bool isMessageMuted(IParamBlock2* block, ParamID paramId, int bit);
