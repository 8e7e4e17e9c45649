// Tells the test the page is up, and echoes every "ping" event with the window it reached.
(() => {
  const bridge = window.__PARVOLEN__
  if (!bridge) return
  window.report = (name, value) => bridge.invoke('test_report', { name, value })
  bridge.listen('ping', (e) => window.report('ping', { window: bridge.window, payload: e.payload }))
  window.report('loaded', { origin: location.origin, href: location.href, window: bridge.window })
  document.getElementById('status').textContent = 'bridge ready in ' + bridge.window
})()
