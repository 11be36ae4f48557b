/*
 * Holds the JavaScript bridge that is injected into the application's pages, plus the two short
 * scripts the host runs to pass on close requests and drag-and-drop events. bridge_script_for
 * copies the bridge text and fills its three markers with this run's engine version and file
 * channel origin and key. The bridge defines window.__VELNOR_HOST__. Its invoke posts each command
 * to the ipc scheme, except read_file, which goes to the loopback channel when both channel values
 * are non-empty. Both small scripts reach the bridge only through __VELNOR_HOST__, so on a page
 * without it they do nothing.
 */
#include "bridge_script.hpp"

#include <string_view>

namespace velnor {

// The __VELNOR_HOST__ test at the top stops a second run in the same page, and defineProperty
// leaves that property non-writable and non-configurable, so page scripts cannot swap the bridge
// out. invoke throws the parsed JSON of a failed answer, or the raw text when it is not JSON, and
// returns null for an empty body. Close handlers run one after another, and any handler that calls
// preventDefault or throws keeps the window open.
const char* const bridge_script = R"JS((() => {
  'use strict';
  // Only the application's own pages talk to the host.
  if (location.protocol !== 'velnor:' || location.host !== 'localhost' || window.__VELNOR_HOST__) {
    return;
  }
  // What the bridge calls, taken now, before any page script runs: a page
  // script that later replaces fetch or Headers would otherwise be handed the
  // channel's key with the request. Headers travel as a plain object made
  // here, so no setter or prototype of the page's sees them.
  const nativeFetch = window.fetch.bind(window);
  const createObject = Object.create;
  const entriesOf = Object.entries;
  const COMMANDS = 'ipc://localhost/';
  // A file read comes back over the loopback channel when the host opened
  // one: the command scheme hands answers over 8 KiB per message. Saves stay
  // on the command scheme, which takes request bodies in large reads and
  // measured faster than the channel for them. Both values are made for this
  // run and live only in this closure.
  const FILE_CHANNEL = '@FILE_CHANNEL@';
  const FILE_CHANNEL_KEY = '@FILE_CHANNEL_KEY@';

  // Raw bytes always travel as an ArrayBuffer: WebKitGTK fails on Blob bodies.
  function requestBody(args) {
    if (args instanceof ArrayBuffer) {
      return { body: args, type: 'application/octet-stream' };
    }
    if (ArrayBuffer.isView(args)) {
      const whole = args.byteOffset === 0 && args.byteLength === args.buffer.byteLength
        && args.buffer instanceof ArrayBuffer;
      const body = whole ? args.buffer : args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength);
      return { body, type: 'application/octet-stream' };
    }
    return { body: JSON.stringify(args === undefined ? {} : args), type: 'application/json' };
  }

  async function invoke(name, args, headers) {
    const { body, type } = requestBody(args);
    const sent = createObject(null);
    for (const [field, value] of entriesOf(headers || {})) {
      sent[String(field).toLowerCase()] = String(value);
    }
    sent['content-type'] = type;
    // The engine passes no Content-Length to the host: its size lets the host
    // read a large body into one buffer.
    if (body instanceof ArrayBuffer) {
      sent['x-velnor-length'] = String(body.byteLength);
    }
    let address = COMMANDS + encodeURIComponent(name);
    if (FILE_CHANNEL && FILE_CHANNEL_KEY && name === 'read_file') {
      address = FILE_CHANNEL + '/' + name;
      sent['x-velnor-key'] = FILE_CHANNEL_KEY;
    }
    const answer = await nativeFetch(address, { method: 'POST', body, headers: sent, cache: 'no-store' });
    if (!answer.ok) {
      const text = await answer.text();
      let error;
      try {
        error = JSON.parse(text);
      } catch {
        error = text;
      }
      throw error;
    }
    if ((answer.headers.get('Content-Type') || '').startsWith('application/octet-stream')) {
      return answer.arrayBuffer();
    }
    const text = await answer.text();
    return text === '' ? null : JSON.parse(text);
  }

  function subscribe(handlers, handler) {
    handlers.add(handler);
    return Promise.resolve(() => {
      handlers.delete(handler);
    });
  }

  const closeHandlers = new Set();
  const dragHandlers = new Set();
  let closing = false;

  async function askCloseHandlers() {
    let prevented = false;
    const event = {
      preventDefault() {
        prevented = true;
      },
      get defaultPrevented() {
        return prevented;
      },
    };
    for (const handler of [...closeHandlers]) {
      try {
        await handler(event);
      } catch (err) {
        // A guard that fails has not agreed: unsaved work must not be lost to a bug.
        console.error('close handler failed', err);
        prevented = true;
      }
    }
    if (!prevented) {
      await invoke('window_destroy');
    }
  }

  const bridge = {
    invoke,
    window: Object.freeze({
      setTitle: (title) => invoke('window_set_title', { title: String(title) }),
      setFullscreen: (fullscreen) => invoke('window_set_fullscreen', { fullscreen: Boolean(fullscreen) }),
      onCloseRequested: (handler) => subscribe(closeHandlers, handler),
      destroy: () => invoke('window_destroy'),
    }),
    webview: Object.freeze({
      onDragDropEvent: (handler) => subscribe(dragHandlers, handler),
    }),
    // The web engine the window runs on, as the about box names it.
    shell: Object.freeze({ name: 'WebKitGTK', version: '@WEBKIT_VERSION@' }),
  };
  Object.defineProperties(bridge, {
    __closeRequested: {
      value() {
        if (closeHandlers.size === 0) {
          return true;
        }
        // A second click while the page is still deciding changes nothing.
        if (!closing) {
          closing = true;
          askCloseHandlers().finally(() => {
            closing = false;
          });
        }
        return false;
      },
    },
    __dragDrop: {
      value(payload) {
        for (const handler of [...dragHandlers]) {
          try {
            handler({ payload });
          } catch (err) {
            console.error('drag-drop handler failed', err);
          }
        }
      },
    },
  });
  Object.defineProperty(window, '__VELNOR_HOST__', { value: Object.freeze(bridge), enumerable: false });
})();
)JS";

namespace {

// Only the first occurrence is replaced, and an absent marker leaves the script unchanged. The
// value lands unescaped inside a single-quoted JavaScript string, so it must contain no quote,
// backslash or line break. "@FILE_CHANNEL@" cannot match inside "@FILE_CHANNEL_KEY@" because of
// its closing @.
void replace_marker(std::string& script, std::string_view marker, std::string_view value)
{
    const auto at = script.find(marker);
    if (at != std::string::npos) {
        script.replace(at, marker.size(), value);
    }
}

} // namespace

std::string bridge_script_for(const BridgeFacts& facts)
{
    std::string script(bridge_script);
    // Major 2 and minor 44 give "2.44" as shell.version.
    replace_marker(script, "@WEBKIT_VERSION@", std::to_string(facts.major) + "." + std::to_string(facts.minor));
    // An empty origin leaves FILE_CHANNEL as '', which keeps read_file on the command scheme.
    replace_marker(script, "@FILE_CHANNEL@", facts.channel_origin);
    replace_marker(script, "@FILE_CHANNEL_KEY@", facts.channel_key);
    return script;
}

// The top-level return means the host runs this text as a function body. A page without the bridge
// answers true, so the window closes at once. While the handlers are still deciding, each further
// request answers false and starts nothing new.
const char* const close_request_script = R"JS(
const host = window.__VELNOR_HOST__;
return host ? host.__closeRequested() : true;
)JS";

// Malformed JSON in payload throws before any handler runs. A handler that throws is logged and
// does not stop the others.
const char* const drag_event_script = R"JS(
const host = window.__VELNOR_HOST__;
if (host) {
  host.__dragDrop(JSON.parse(payload));
}
)JS";

} // namespace velnor
