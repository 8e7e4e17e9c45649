// An OpenAI-compatible chat endpoint on 127.0.0.1 for the interface's end-to-end roads: the core's
// custom endpoint points at it. POST …/chat/completions answers {"choices":[{"message":{"content"}}]}
// with the first rule whose pattern matches the request body; GET …/models lists one model. A rule with a
// third element, an HTTP status, answers that status with {"error":{"message": reply}} instead.
import http from 'node:http'

export async function startLlmFake(rules = [], fallback = 'No answer scripted.') {
  const requests = []
  const server = http.createServer((request, response) => {
    let body = ''
    request.setEncoding('utf8')
    request.on('data', (chunk) => (body += chunk))
    request.on('end', () => {
      requests.push({ method: request.method, path: request.url, headers: request.headers, body })
      const send = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json' })
        response.end(JSON.stringify(value))
      }
      if (request.method === 'GET' && request.url.endsWith('/models'))
        return send(200, { object: 'list', data: [{ id: 'local-model', object: 'model', owned_by: 'fake' }] })
      if (request.method !== 'POST' || !request.url.endsWith('/chat/completions'))
        return send(404, { error: { message: `no route ${request.url}` } })
      const rule = rules.find(([pattern]) => pattern.test(body))
      const content = rule ? rule[1] : fallback
      if (rule?.[2]) return send(rule[2], { error: { message: content } })
      send(200, {
        id: `chatcmpl-${requests.length}`,
        object: 'chat.completion',
        created: Math.floor(Date.now() / 1000),
        model: 'local-model',
        choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
      })
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    chats: () => requests.filter((request) => request.path.endsWith('/chat/completions')).map((request) => JSON.parse(request.body)),
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
