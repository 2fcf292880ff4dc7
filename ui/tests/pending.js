// A promise the test settles by hand.
export function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// A bridge handler that gives the answers in turn, repeating the last one.
export function answersInTurn(...answers) {
  let next = 0
  return () => answers[Math.min(next++, answers.length - 1)]
}
