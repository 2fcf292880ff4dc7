// The one place that talks to the desktop shell. The shell injects
// `window.__HARVOKE__.invoke(command, args, options)` before any page script;
// it answers with the command's JSON result or rejects with the plain error text.

function withoutUndefined(args) {
  // A key left undefined is not sent, so the back end applies its default.
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined))
}

// Told of every command that failed, with its name and error; one listener at a time.
let failureListener = null

export function setCommandFailureListener(listener) {
  failureListener = listener
}

// Async so that a missing bridge also answers with a rejection, never a throw.
export async function invokeCommand(command, args = {}, options) {
  try {
    return await window.__HARVOKE__.invoke(command, withoutUndefined(args), options)
  } catch (failure) {
    failureListener?.(command, failure)
    throw failure
  }
}
