/*
 * Texts of the UNI cause values, one list for the module's LAN Emulation
 * texts and the daemon's signalling texts: each side wraps the entries
 * {cause, text} in its own record type.
 */
#ifndef ATM_CAUSE_TEXT_H
#define ATM_CAUSE_TEXT_H

/* Expands to a run of brace-enclosed initializers for a table array, so the element type must take
   a number first and a string second. The list ends in a comma, which lets a user put further
   entries, such as an end marker, straight after it. Causes ascend but have gaps, so a lookup has
   to compare the stored number and not use the cause as an index: element 3 holds cause 10, and
   cause 16 has no entry at all. Each text starts with a space so that it can follow a number or
   prefix directly. Every line but the last needs its trailing backslash, or the macro ends early. */
#define ATM_CAUSE_TEXTS \
    {1, " unallocated (unassigned) number"}, \
    {2, " no route to transit network"}, \
    {3, " no route to destination"}, \
    {10, " VPCI/VCI unacceptable"}, \
    {17, " user busy"}, \
    {18, " no user response"}, \
    {21, " call rejected"}, \
    {22, " number changed"}, \
    {23, " user rejects all calls with CLIR"}, \
    {27, " destination out of order"}, \
    {28, " invalid number format"}, \
    {30, " response to STATUS ENQUIRY"}, \
    {31, " normal unspecified"}, \
    {35, " requested VPCI/VCI unavailable"}, \
    {38, " network out of order"}, \
    {41, " Temporary failure"}, \
    {43, " access info discarded"}, \
    {45, " no VPCI/VCI unavailable"}, \
    {47, " resources unavailable, unspecified"}, \
    {49, " Quality of Service unavailable"}, \
    {51, " user cell rate unavailable"}, \
    {57, " bearer capability not authorized"}, \
    {58, " bearer capability not available"}, \
    {63, " Service or option unavailable"}, \
    {65, " bearer capability not implemented"}, \
    {73, " unsupported comb. of traffic parameters"}, \
    {81, " invalid call reference"}, \
    {82, " identified channel does not exist"}, \
    {88, " incompatible destination"}, \
    {89, " invalid endpoint reference"}, \
    {91, " invalid transit network selection"}, \
    {92, " too many add party requests"}, \
    {93, " AAL paramteres cannot be supported"}, \
    {96, " mandatory info element is missing"}, \
    {97, " message type not implemented"}, \
    {99, " info element not implemented"}, \
    {100, " invalid info element"}, \
    {101, " msg type not compatible with call state"}, \
    {102, " recovery on timer expiry"}, \
    {104, " incorrect message length"}, \
    {111, " protocol error, unspecified"}, \
    {127, " opt info el content error (non-standard)"},

#endif
