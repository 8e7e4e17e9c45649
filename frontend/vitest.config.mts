import path from 'node:path'
import { fileURLToPath } from 'node:url'

import react from '@vitejs/plugin-react'
import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'

const here = path.dirname(fileURLToPath(import.meta.url))
const tests = path.resolve(here, '../tests/frontend')

// Tests live outside the workspace; their package imports resolve as if made from inside it.
function resolveFromWorkspace(): Plugin {
  return {
    name: 'resolve-from-workspace',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer?.startsWith(tests) || source.startsWith('.') || source.startsWith('/') || source.startsWith('@/')) {
        return null
      }
      return this.resolve(source, path.join(here, 'package.json'), { ...options, skipSelf: true })
    },
  }
}

export default defineConfig({
  plugins: [resolveFromWorkspace(), react()],
  resolve: {
    alias: [{ find: /^@\//, replacement: `${here}/` }],
  },
  server: { fs: { allow: [here, tests] } },
  test: {
    root: here,
    dir: tests,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['e2e/**', '**/node_modules/**'],
    environment: 'jsdom',
    setupFiles: [path.join(tests, 'setup.ts')],
    restoreMocks: true,
    // Tests that mount the whole main window load every module behind it; a loaded CI machine needs room.
    testTimeout: 30_000,
  },
})
