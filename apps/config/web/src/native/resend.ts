// A batch whose request failed before any reply came back (its connection
// refused, reset or closed unanswered, as the program does when more
// connections wait than it takes) is sent again after a pause, at most
// twice. It carries the same batch number each time, so a program that took
// it the first time (the answer alone was lost) does not run its calls
// again. The second pause outlasts the program's 2 s head deadline, by which
// every connection that held it up has been dropped.

export const RESEND_PAUSES_MS: readonly number[] = [400, 2000];

/**
 * Runs `send`; when it fails before a reply, runs it again after each pause
 * while `wanted()` still holds. The last failure is passed on.
 */
export async function send_with_resend(
  send: () => Promise<Response>,
  wanted: () => boolean,
  pauses: readonly number[] = RESEND_PAUSES_MS,
): Promise<Response> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await send();
    } catch (error) {
      if (attempt >= pauses.length || !wanted()) throw error;
      await new Promise((resolve) => setTimeout(resolve, pauses[attempt]));
      if (!wanted()) throw error;
    }
  }
}
