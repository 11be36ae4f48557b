#pragma once

#include <string>

namespace velnor {

// The host bridge, injected at document start into the top frame of pages of
// velnor://localhost. The front end's platform adapter is its only user.
// "@WEBKIT_VERSION@" stands for the running engine's version; see bridge_script_for_engine.
extern const char* const bridge_script;

// The bridge with the web engine's version ("2.50") in place of its marker.
std::string bridge_script_for_engine(unsigned major, unsigned minor);

// Run by the host when the user asks to close the window. Answers true when
// the window may close at once (no page handler), false when the page took
// the request over and will destroy the window itself if it agrees.
extern const char* const close_request_script;

// Delivers one drag-and-drop event; the variable `payload` holds its JSON.
extern const char* const drag_event_script;

} // namespace velnor
