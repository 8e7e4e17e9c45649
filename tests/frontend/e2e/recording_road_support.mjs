// What the recording road needs around the real core: a core that can be killed and started again on the
// same data, port and token (so the browser keeps its origin and its database), a loopback transcription
// endpoint that answers known sentences, and speech played into the private PulseAudio daemon's virtual
// microphone.
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import os from 'node:os'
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

// One data tree for every start of the core in a test.
export function coreHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-recording-road-'))
  const dirs = Object.fromEntries(['home', 'data', 'config', 'cache', 'runtime'].map((name) => [name, path.join(root, name)]))
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 })
  const appData = path.join(dirs.data, 'com.parvolen.app')
  fs.mkdirSync(appData, { recursive: true })
  const status = {
    version: '1.0',
    completed: true,
    current_step: 4,
    model_status: { parakeet: 'downloaded', summary: 'downloaded' },
    last_updated: new Date().toISOString(),
    hosted: false,
  }
  fs.writeFileSync(path.join(appData, 'onboarding-status.json'), JSON.stringify({ status }))
  return { root, dirs, token: randomBytes(16).toString('hex'), remove: () => fs.rmSync(root, { recursive: true, force: true }) }
}

export async function startCoreIn(executable, home, port) {
  const { dirs, token, root } = home
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    PARVOLEN_SHELL: 'headless',
    PARVOLEN_HEADLESS_PORT: String(port),
    PARVOLEN_HEADLESS_TOKEN: token,
  }
  const urlFile = path.join(dirs.runtime, 'com.parvolen.app', 'headless-url')
  fs.rmSync(urlFile, { force: true })
  const logPath = path.join(root, `core-${Date.now()}.log`)
  const log = fs.openSync(logPath, 'w')
  const child = spawn(executable, [], { env, stdio: ['ignore', log, log] })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  const deadline = Date.now() + 20_000
  while (!fs.existsSync(urlFile) || !fs.readFileSync(urlFile, 'utf8').trim()) {
    if (child.exitCode !== null) throw new Error(`the core exited early:\n${fs.readFileSync(logPath, 'utf8')}`)
    if (Date.now() > deadline) throw new Error('the core wrote no headless URL within 20 s')
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  const url = fs.readFileSync(urlFile, 'utf8').trim()
  const origin = new URL(url).origin
  const finish = async (signal) => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill(signal)
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
      await exited
      clearTimeout(timer)
    }
    fs.closeSync(log)
  }
  const readLog = () => fs.readFileSync(logPath, 'utf8')
  return {
    url,
    origin,
    log: readLog,
    // The URL is written before the start-up tasks run; some of them must be over before a test goes on.
    async waitForLog(pattern, timeoutMs = 20_000) {
      const deadline = Date.now() + timeoutMs
      while (!pattern.test(readLog())) {
        if (child.exitCode !== null) throw new Error(`the core exited:\n${readLog()}`)
        if (Date.now() > deadline) throw new Error(`the core never logged ${pattern}:\n${readLog()}`)
        await new Promise((resolve) => setTimeout(resolve, 100))
      }
    },
    async invoke(cmd, args = {}) {
      const answer = await fetch(`${origin}/ipc/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Parvolen-Token': token },
        body: JSON.stringify({ cmd, args, window: 'main' }),
      })
      const body = await answer.json()
      if (!body.ok) throw new Error(`${cmd}: ${body.error}`)
      return body.value
    },
    stop: () => finish('SIGTERM'),
    kill: () => finish('SIGKILL'),
  }
}

// An OpenAI-style transcription endpoint: every multipart request with an audio file gets the next sentence.
export async function startTranscriptionEndpoint(sentences) {
  const requests = []
  let next = 0
  const server = http.createServer((request, response) => {
    const chunks = []
    request.on('data', (chunk) => chunks.push(chunk))
    request.on('end', () => {
      const body = Buffer.concat(chunks)
      const multipart = /^multipart\/form-data/.test(request.headers['content-type'] ?? '')
      const hasFile = body.includes('name="file"') && body.includes('RIFF')
      if (request.method !== 'POST' || request.url !== '/v1/audio/transcriptions' || !multipart || !hasFile) {
        response.writeHead(400, { 'Content-Type': 'application/json' })
        response.end(JSON.stringify({ error: { message: 'expected a multipart audio upload' } }))
        return
      }
      const text = next < sentences.length ? sentences[next] : `Extra segment ${next + 1}.`
      next += 1
      requests.push({ bytes: body.length, text })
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
