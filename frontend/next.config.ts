import type { NextConfig } from 'next'

// A static export that the executable embeds; no server runs behind it.
const nextConfig: NextConfig = {
  output: 'export',
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
  // Types are checked by `npm run typecheck` (tests included), which keeps the build short.
  typescript: { ignoreBuildErrors: true },
  turbopack: { root: __dirname },
  // Every CI build starts from a fresh clone; writing a build cache there only costs time.
  experimental: { turbopackFileSystemCacheForBuild: false },
}

export default nextConfig
