// The bridge rejects with the back end's plain text; anything thrown inside
// the page is an error object. Either way the user sees the text unchanged.
export function failureText(failure) {
  return failure instanceof Error ? failure.message : String(failure)
}
