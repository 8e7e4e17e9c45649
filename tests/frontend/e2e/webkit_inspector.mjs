// Reads the desktop window's page from outside: WebKitGTK's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER
// with developer extras on) lists its pages and speaks the inspector protocol over a WebSocket. A page
// target carries the main frame as a sub-target, so every command travels inside Target.sendMessageToTarget.
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
const WebSocket = createRequire(path.join(repo, 'frontend/package.json'))('ws')

// The socket paths of the inspectable pages with the address each showed when it was listed.
export async function inspectablePages(address) {
  const html = await fetch(`http://${address}/`).then((answer) => answer.text())
  const pages = []
  const row = /class="targeturl">([^<]*)<[\s\S]*?'\/(socket\/[^']+)'/g
  for (let match; (match = row.exec(html)); ) pages.push({ url: match[1], socket: match[2] })
  return pages
}

// The value of `expression` in the page (a promise is awaited), or a thrown error with the page's text. An
// error whose `undelivered` is set means the expression never reached the page: a page being replaced (a
// reload, a navigation) still listed its old socket, which never offers its frame.
export function evaluate(address, socket, expression, timeoutMs = 10_000, deliveryMs = timeoutMs) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${address}/${socket}`)
    let send
    let settled = false
    const finish = (error, value) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      ws.terminate()
      error ? reject(Object.assign(error, { undelivered: !send })) : resolve(value)
    }
    const expire = (ms) => setTimeout(() => finish(new Error(`no answer from the page within ${ms} ms to ${expression.slice(0, 120)}`)), ms)
    let timer = expire(deliveryMs)
    ws.on('error', (error) => finish(error))
    ws.on('close', () => finish(new Error(`the page closed its socket before answering ${expression.slice(0, 120)}`)))
    ws.on('message', (data) => {
      const message = JSON.parse(String(data))
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        const targetId = message.params.targetInfo.targetId
        send = (inner) => ws.send(JSON.stringify({ id: inner.id, method: 'Target.sendMessageToTarget', params: { targetId, message: JSON.stringify(inner) } }))
        clearTimeout(timer)
        timer = expire(timeoutMs)
        // The page's evaluation hands back a promise object; awaiting it is a command of its own.
        send({ id: 1, method: 'Runtime.evaluate', params: { expression: `Promise.resolve(${expression})` } })
      } else if (message.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(message.params.message)
        if (inner.error) return finish(new Error(inner.error.message))
        const { result, wasThrown } = inner.result ?? {}
        if (inner.id === 1 && !wasThrown) {
          send({ id: 2, method: 'Runtime.awaitPromise', params: { promiseObjectId: result.objectId, returnByValue: true } })
        } else if (inner.id === 1 || inner.id === 2) {
          if (wasThrown) return finish(new Error(result.description ?? JSON.stringify(result.value)))
          finish(null, result.value)
        }
      }
    })
  })
}
