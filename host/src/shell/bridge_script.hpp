#pragma once

#include <string>

namespace velnor {

// The host bridge, injected at document start into the top frame of pages of
// velnor://localhost. The front end's platform adapter is its only user.
// "@WEBKIT_VERSION@" stands for the running engine's version, "@FILE_CHANNEL@"
// and "@FILE_CHANNEL_KEY@" for the file channel; see bridge_script_for.
extern const char* const bridge_script;

struct BridgeFacts {
    unsigned major = 0; // the web engine's version
    unsigned minor = 0;
    std::string channel_origin; // "http://127.0.0.1:PORT", empty without a file channel
    std::string channel_key;    // the run's secret, lower-case hexadecimal
};

// The bridge with the markers replaced. The key lands inside the bridge's own
// closure, out of reach of the page's scripts and of every other page.
std::string bridge_script_for(const BridgeFacts& facts);

// Run by the host when the user asks to close the window. Answers true when
// the window may close at once (no page handler), false when the page took
// the request over and will destroy the window itself if it agrees.
extern const char* const close_request_script;

// Delivers one drag-and-drop event; the variable `payload` holds its JSON.
extern const char* const drag_event_script;

} // namespace velnor
