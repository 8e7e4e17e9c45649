// What the account roads need around the real core: the account service and a webhook receiver (a C++
// fake of the build tree, scripted over standard input) and an OpenAI-style model that writes reports.
import { spawn } from 'node:child_process'
import http from 'node:http'
import path from 'node:path'
import readline from 'node:readline'

const buildOf = (executable) => path.dirname(path.dirname(executable))

export async function startAccountHost(executable) {
  const child = spawn(path.join(buildOf(executable), 'tests/fakes/pvln_account_host'), [], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: child.stdout })
  const waiting = []
  const hello = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the account host exited (${code})`)))
    lines.once('line', (line) => resolve(JSON.parse(line)))
  })
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)))
  // One request at a time on the pipe; the answers come back in the same order.
  const ask = (request) =>
    new Promise((resolve) => {
      waiting.push(resolve)
      child.stdin.write(`${JSON.stringify(request)}\n`)
    })
  return {
    env: hello.env,
    webhookUrl: hello.webhook,
    // With `once`, only the next request of the route gets this answer.
    answer: (route, body, { host = 'api', status = 200, once = false, contentType = 'application/json' } = {}) =>
      ask({ op: 'answer', host, route, status, once, contentType, body: typeof body === 'string' ? body : JSON.stringify(body) }),
    requests: (route, host = 'api') => ask({ op: 'requests', host, route }),
    // The API checks every key: one a test types in must be one it knows.
    acceptKey: (key) => ask({ op: 'accept_key', key }),
    header: (request, name) => request.headers.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1],
    close: () => {
      child.stdin.end()
      return new Promise((resolve) => child.once('exit', resolve))
    },
  }
}

// Chat completions: the report for a summary request, an empty list for the action items that follow it.
// `report`: the report's text, or a function of the request's body that chooses it.
export async function startReportModel(report) {
  const server = http.createServer((request, response) => {
    let body = ''
    request.on('data', (chunk) => (body += chunk))
    request.on('end', () => {
      if (!request.url.endsWith('/chat/completions')) {
        response.writeHead(404)
        return response.end()
      }
      const content = body.includes('You extract action items') ? '[]' : typeof report === 'function' ? report(body) : report
      response.writeHead(200, { 'Content-Type': 'application/json' })
      response.end(JSON.stringify({ id: 'c1', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }] }))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    endpoint: `http://127.0.0.1:${server.address().port}/v1`,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
