// Asks the core for its transcription status through the bridge and shows the answer.
(async () => {
  const out = document.getElementById('status')
  const invoke = async (cmd, args = {}) => {
    // The desktop shell injects its own transport; in a browser the headless server answers over HTTP.
    if (window.__parvolenInvoke) return window.__parvolenInvoke(cmd, args)
    const response = await fetch('/ipc/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, window: 'main' }),
    })
    const answer = await response.json()
    if (!answer.ok) throw new Error(answer.error)
    return answer.value
  }
  try {
    out.textContent = JSON.stringify(await invoke('get_transcription_status'))
  } catch (error) {
    out.textContent = 'failed: ' + error.message
  }
})()
