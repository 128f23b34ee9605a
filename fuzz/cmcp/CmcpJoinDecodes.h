// The body documents of a target's join, decoded once. A kept join exchanges
// the very texts its first run did, so every document the stacks decode
// inside it (commands, replies and the three event packages) is one the
// first run decoded from the same text. While a CmcpJoinDecodes lasts, the
// first time it records a second decode of each text and keeps it; every
// later time each decode hands back the document recorded at its place in
// the sequence, after checking that the text is the recorded one, and its
// delete leaves it alone. The decoders are reached through the linker's symbol
// wrapping, in the libFuzzer builds only (fuzz/cmcp.cmake); elsewhere this
// does nothing and the stacks decode every text.
#ifndef CMCP_JOIN_DECODES_H
#define CMCP_JOIN_DECODES_H

class CmcpJoinDecodes
{
public:
#ifdef CMCP_JOIN_DECODES
    CmcpJoinDecodes();
    ~CmcpJoinDecodes();
#else
    CmcpJoinDecodes() {}
#endif
    CmcpJoinDecodes(const CmcpJoinDecodes &) = delete;
    CmcpJoinDecodes &operator=(const CmcpJoinDecodes &) = delete;
};

#endif  // CMCP_JOIN_DECODES_H
