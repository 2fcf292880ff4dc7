// The bridge rejects with the back end's plain text; anything else shows as its message.
export function errorText(failure) {
  return failure instanceof Error ? failure.message : String(failure)
}
