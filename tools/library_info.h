// Which ORVELO.dll answers the tool's calls, from its version resource.
// Windows only.
#ifndef ORVELO_TOOL_LIBRARY_INFO_H
#define ORVELO_TOOL_LIBRARY_INFO_H

#include <string>

namespace orvelo_tool {

struct Library_Info {
    std::string path, version, description;
    bool simulated = false;
};

// The module loaded as ORVELO.dll and what its version resource says; the
// simulated one says so in its description.
Library_Info Answering_Library();

} // namespace orvelo_tool

#endif
