// What the first-run and settings roads need around the real core: the loopback model host (a C++ fake
// of the build tree), an update manifest host with a package signed by Debian's minisign, and file hashes.
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import readline from 'node:readline'

// The build tree of the executable under test: <build>/bin/parvolen-log.
const buildOf = (executable) => path.dirname(path.dirname(executable))

export async function startModelHost(executable, folder, { pace = 0 } = {}) {
  const build = buildOf(executable)
  const args = [
    // The Razed Azurar files of the tiny model that hears any speech as "Hallo Welt", at the planned sizes.
    '--razed', path.join(build, 'tests/parakeet_engine/models/spoken'),
    '--whisper', path.join(folder, 'ggml-tiny.bin'),
  ]
  if (pace) args.push('--pace', String(pace))
  const child = spawn(path.join(build, 'tests/fakes/pvln_model_host'), args, { stdio: ['pipe', 'pipe', 'inherit'] })
  const url = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the model host exited (${code})`)))
    readline.createInterface({ input: child.stdout }).once('line', resolve)
  })
  return {
    url,
    // Where each engine's downloads go, as the core reads them.
    env: { PARVOLEN_PARAKEET_HUB_HOST: url, PARVOLEN_PARAKEET_PRIMARY_HOST: url, PARVOLEN_WHISPER_DOWNLOAD_BASE: url },
    close: () => {
      child.stdin.end()
      return new Promise((resolve) => child.once('exit', resolve))
    },
  }
}

// "latest.json" offering `version` with a package signed by a key of its own, which the build does not trust.
export async function startUpdateHost(folder, version) {
  const keys = path.join(folder, 'keys')
  fs.mkdirSync(keys, { recursive: true })
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(keys, 'other.pub'), '-s', path.join(keys, 'other.key')], { stdio: 'ignore' })
  const packagePath = path.join(folder, 'parvolen-log-update')
  fs.writeFileSync(packagePath, '#!/bin/sh\necho not the real build\n')
  execFileSync('minisign', ['-S', '-W', '-s', path.join(keys, 'other.key'), '-m', packagePath], { stdio: 'ignore' })
  const signature = fs.readFileSync(`${packagePath}.minisig`).toString('base64')
  const requests = []
  const server = http.createServer((request, response) => {
    requests.push(request.url)
    const base = `http://127.0.0.1:${server.address().port}`
    if (request.url === '/latest.json') {
      response.writeHead(200, { 'Content-Type': 'application/json' })
      response.end(
        JSON.stringify({
          version,
          notes: 'Faster start',
          pub_date: '2026-12-01T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${base}/parvolen-log-update`, signature } },
        }),
      )
    } else if (request.url === '/parvolen-log-update') {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream' })
      response.end(fs.readFileSync(packagePath))
    } else {
      response.writeHead(404)
      response.end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    manifest: `http://127.0.0.1:${server.address().port}/latest.json`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

export const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex')
