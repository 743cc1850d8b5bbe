// The page's only way to the native side: commands, events and window
// operations. Inside the settings program they travel over the bridge;
// opened anywhere else (a browser during development) commands are answered
// by preview_backend and events and window operations do nothing.
//
//   inside_app                     decided once, from <meta name="veilmark-shell">
//   app_bridge()                   the one Bridge (main.ts starts it inside the app)
//   invoke_command(name, args?)    promise of the result; rejects with an Error
//                                  whose message is the native text
//   listen_event(name, handler)    unsubscribe function (synchronous)
//   native_side()                  true when commands and events reach the program
//   watch_link(handler)            the link's state now and on every change
//                                  (always "ready" for the preview); unsubscribe
//   link_failure(error)            true when a rejection is the link's own failure
//                                  (nothing is known about what the call would do)
//   window_ops                     minimize, toggleMaximize, close, closePage,
//                                  onCloseRequested, isMaximized, startResize,
//                                  startDragging, setTheme, onResized
//   error_text(error)              the text of a rejection (Error → message)

import { Bridge, isBridgeError, type BridgeState, type WindowOp } from '../native/bridge';
import { insideApp } from '../shell';
import { create_preview_backend } from './preview';

export { error_text } from './errors';

export interface Backend {
  /** True when window operations and events reach a real window. */
  readonly live: boolean;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): () => void;
  window(op: WindowOp, args: Record<string, unknown>): Promise<unknown>;
  /** Calls the listener with the link's state now and on every change; none: always ready. */
  link?(listener: (state: LinkState) => void): () => void;
}

export type LinkState = BridgeState;

export const inside_app: boolean = typeof document !== 'undefined' && insideApp(document);

let bridge: Bridge | null = null;

export function app_bridge(): Bridge {
  if (!bridge) bridge = new Bridge();
  return bridge;
}

function bridge_backend(): Backend {
  const b = app_bridge();
  return {
    live: true,
    invoke: (cmd, args) => b.invoke(cmd, args),
    on: (event, handler) => b.on(event, handler),
    window: (op, args) => b.window(op, args),
    link: (listener) => {
      const off = b.onState(listener);
      listener(b.state);
      return off;
    },
  };
}

function preview_backend_wrapper(): Backend {
  const preview = create_preview_backend();
  return {
    live: false,
    invoke: (cmd, args) => preview.invoke(cmd, args),
    on: () => () => undefined,
    window: async () => undefined,
  };
}

let backend: Backend | null = null;

function current(): Backend {
  if (!backend) backend = inside_app ? bridge_backend() : preview_backend_wrapper();
  return backend;
}

/** Replaces the backend (tests); null goes back to the default one. */
export function use_backend(replacement: Backend | null): void {
  backend = replacement;
  close_handlers.clear();
}

/** True inside the settings program: native events can arrive. */
export function native_side(): boolean {
  return current().live;
}

export function invoke_command<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return current().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
}

/** The link's state now and on every change; returns the unsubscribe function. */
export function watch_link(handler: (state: LinkState) => void): () => void {
  const b = current();
  if (!b.link) {
    handler('ready');
    return () => undefined;
  }
  return b.link(handler);
}

/** The call failed in the link to the program, not in the program. */
export function link_failure(error: unknown): boolean {
  return isBridgeError(error);
}

export function listen_event(name: string, handler: (payload: unknown) => void): () => void {
  return current().on(name, handler);
}

// ---- window operations ------------------------------------------------------

export type ResizeDirection =
  | 'North'
  | 'South'
  | 'West'
  | 'East'
  | 'NorthWest'
  | 'NorthEast'
  | 'SouthWest'
  | 'SouthEast';

export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

type CloseHandler = (event: CloseRequestedEvent) => void;

const close_handlers = new Set<CloseHandler>();
const resize_handlers = new Set<() => void>();

function op(name: WindowOp, args: Record<string, unknown> = {}): Promise<unknown> {
  const b = current();
  if (!b.live) return Promise.resolve(undefined);
  // Window operations are fire and forget for their callers: a failure (the
  // connection gone) leaves the window as it was.
  return b.window(name, args).catch(() => undefined);
}

function notify_resized(): void {
  for (const handler of [...resize_handlers]) handler();
}

export const window_ops = {
  minimize(): Promise<void> {
    return op('minimize').then(() => undefined);
  },
  async toggleMaximize(): Promise<void> {
    await op('toggle_maximize');
    notify_resized();
  },
  /**
   * Asks the window to close: every close-requested handler runs first; when
   * none of them prevents it the window closes.
   */
  async close(): Promise<void> {
    if (!current().live) return;
    let prevented = false;
    const event: CloseRequestedEvent = {
      preventDefault: () => {
        prevented = true;
      },
      get defaultPrevented() {
        return prevented;
      },
    };
    for (const handler of [...close_handlers]) {
      try {
        handler(event);
      } catch {
        // A faulty handler does not keep the window open.
      }
    }
    if (prevented) return;
    await op('close');
    // The program closes its browser window when it can; a window it cannot
    // reach (or the headless test mode, which just ends) is closed by the
    // page itself.
    window_ops.closePage();
  },
  /**
   * Closes the page's own window from the page. Browsers allow it for a
   * window with one history entry (an app window after the token exchange);
   * elsewhere nothing happens and the page stays.
   */
  closePage(): void {
    if (!current().live || typeof window === 'undefined') return;
    try {
      window.close();
    } catch {
      // Refused: the page stays with what it shows.
    }
  },
  onCloseRequested(handler: CloseHandler): Promise<() => void> {
    if (!current().live) return Promise.resolve(() => undefined);
    close_handlers.add(handler);
    return Promise.resolve(() => {
      close_handlers.delete(handler);
    });
  },
  async isMaximized(): Promise<boolean> {
    if (!current().live) return false;
    return (await op('is_maximized')) === true;
  },
  startResize(direction: ResizeDirection): Promise<void> {
    return op('start_resize_dragging', { direction }).then(() => undefined);
  },
  startDragging(): Promise<void> {
    return op('start_dragging').then(() => undefined);
  },
  setTheme(theme: 'light' | 'dark'): Promise<void> {
    return op('set_theme', { theme }).then(() => undefined);
  },
  /** Runs the handler after every resize of the window and every maximise operation. */
  onResized(handler: () => void): () => void {
    if (!current().live || typeof window === 'undefined') return () => undefined;
    resize_handlers.add(handler);
    window.addEventListener('resize', handler);
    return () => {
      resize_handlers.delete(handler);
      window.removeEventListener('resize', handler);
    };
  },
};

export type WindowOps = typeof window_ops;
