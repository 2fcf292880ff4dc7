const LAYER_COUNT = 18

function round(value, decimals) {
  return Number(value.toFixed(decimals))
}

// The stacked ellipses of the product mark on its 120 x 160 view box, from the
// wide top to the narrow tip. Each layer has three rings, each a bit smaller
// and fainter than the one before.
export function tornadoLayers() {
  return Array.from({ length: LAYER_COUNT }, (_, s) => {
    const o = s / (LAYER_COUNT - 1)
    const rx = Math.max(3.5, 44 * (1 - 0.91 * o))
    const ry = Math.max(2, 12 * (1 - 0.62 * o))
    const stroke = Math.max(1.1, 3.4 - 2 * o)
    const opacity = 0.22 + 0.62 * (1 - o)
    return {
      cy: 18 + 128 * o,
      delay: round(0.055 * s, 3),
      duration: round(1.15 + 0.1 * (s % 4), 2),
      rings: [
        { rx, ry, stroke, opacity },
        { rx: rx * 0.88, ry: ry * 0.92, stroke: stroke * 0.75, opacity: opacity * 0.72 },
        { rx: rx * 0.76, ry: ry * 0.85, stroke: stroke * 0.55, opacity: opacity * 0.5 },
      ],
    }
  })
}
