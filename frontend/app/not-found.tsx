import type { Metadata } from 'next'

export const metadata: Metadata = { title: '404: This page could not be found.' }

// Every look of this page sits in its one <style> element, which the page server gives a nonce. That nonce
// makes the content policy ignore 'unsafe-inline', so style attributes would be refused and the page bare.
const css = `
body{color:#000;background:#fff;margin:0}
.not-found{font-family:system-ui,"Segoe UI",Roboto,Helvetica,Arial,sans-serif,"Noto Color Emoji","Segoe UI Emoji";height:100vh;text-align:center;display:flex;flex-direction:column;align-items:center;justify-content:center}
.not-found h1{display:inline-block;margin:0 20px 0 0;padding:0 23px 0 0;font-size:24px;font-weight:500;vertical-align:top;line-height:49px;border-right:1px solid rgba(0,0,0,.3)}
.not-found-text{display:inline-block}
.not-found h2{font-size:14px;font-weight:400;line-height:49px;margin:0}
@media (prefers-color-scheme:dark){body{color:#fff;background:#000}.not-found h1{border-right:1px solid rgba(255,255,255,.3)}}
`

export default function NotFound() {
  return (
    <div className="not-found">
      <div>
        <style>{css}</style>
        <h1>404</h1>
        <div className="not-found-text">
          <h2>This page could not be found.</h2>
        </div>
      </div>
    </div>
  )
}
