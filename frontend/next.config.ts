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
}

export default nextConfig
