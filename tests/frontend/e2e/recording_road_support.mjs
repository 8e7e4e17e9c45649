// What the recording road needs around the real core (core_process.mjs): a fixed free port for its
// restarts, a loopback transcription endpoint that answers known sentences, and speech played into the
// private PulseAudio daemon's virtual microphone.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import path from 'node:path'

export async function freePort() {
  return await new Promise((resolve, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// An OpenAI-style transcription endpoint: every multipart request with an audio file gets the next sentence.
// With `apiKey` it refuses, as the real service does, a request without that bearer token; each request
// keeps the model it named.
export async function startTranscriptionEndpoint(sentences, { apiKey = null } = {}) {
  const requests = []
  let next = 0
  const refuse = (response, status, message) => {
    response.writeHead(status, { 'Content-Type': 'application/json' })
    response.end(JSON.stringify({ error: { message } }))
  }
  const server = http.createServer((request, response) => {
    const chunks = []
    request.on('data', (chunk) => chunks.push(chunk))
    request.on('end', () => {
      const body = Buffer.concat(chunks)
      const multipart = /^multipart\/form-data/.test(request.headers['content-type'] ?? '')
      const hasFile = body.includes('name="file"') && body.includes('RIFF')
      if (request.method !== 'POST' || request.url !== '/v1/audio/transcriptions' || !multipart || !hasFile)
        return refuse(response, 400, 'expected a multipart audio upload')
      if (apiKey && request.headers.authorization !== `Bearer ${apiKey}`) return refuse(response, 401, 'Incorrect API key provided')
      const model = /name="model"\r\n\r\n([^\r]*)\r\n/.exec(body.toString('latin1'))?.[1] ?? null
      const text = next < sentences.length ? sentences[next] : `Extra segment ${next + 1}.`
      next += 1
      requests.push({ bytes: body.length, text, model })
      response.writeHead(200, { 'Content-Type': 'application/json' })
      response.end(JSON.stringify({ text }))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

export function pulseAvailable() {
  if (!process.env.PULSE_SERVER) return false
  try {
    execFileSync('pactl', ['info'], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

// Speech into the sink whose monitor is the virtual microphone, then a pause so the segment closes.
export function speak(folder, name, sentence) {
  const wav = path.join(folder, `${name}.wav`)
  if (!fs.existsSync(wav)) execFileSync('espeak-ng', ['-s', '150', '-w', wav, sentence])
  execFileSync('paplay', ['--device=pvln_mic_feed', wav])
}
