// The image's client rectangle and whether any of it lies inside the viewport.
(el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height,
    inViewport: r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight };
}
