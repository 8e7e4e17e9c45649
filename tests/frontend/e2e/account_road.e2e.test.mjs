// The account road in Chromium against the real executable's headless core and the fake account service:
// connecting with an API key, a webhook endpoint tested and sent to, a meeting pushed to an appointment, the
// workspace views over their placeholders, the palette's workspace search, and calendar events recorded.
//   node --test tests/frontend/e2e/account_road.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
import assert from 'node:assert/strict'
import { createHmac } from 'node:crypto'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startAccountHost, startReportModel } from './account_support.mjs'
import { pulseAvailable, startTranscriptionEndpoint } from './recording_road_support.mjs'
import { coreHome, startCoreIn } from './core_process.mjs'
import { artifacts, executable, launchChromium } from './e2e_setup.mjs'

const SECRET = 'e2e-webhook-secret'
const HOUR = 3_600_000

let home
let core
let account
let model
let browser
let page
let transcription
let running

// Recordings need the private PulseAudio daemon of scripts/with-services.
const noPulse = pulseAvailable() || process.env.PVLN_REQUIRE_PULSEAUDIO ? false : 'needs the private PulseAudio daemon (run under scripts/with-services)'

// An instant `offset` ms from now as the service writes it.
const at = (offset) => new Date(Date.now() + offset).toISOString().replace(/\.\d{3}Z$/, 'Z')
const calendarEvent = (id, title, offset, attendees) => ({
  eventKey: `event-${id}`,
  appointmentId: id,
  title,
  start: at(offset),
  end: at(offset + HOUR),
  origin: 'local',
  attendees: attendees.map((fullname) => ({ fullname })),
})

before(async () => {
  account = await startAccountHost(executable)
  model = await startReportModel('# Harbour plan\n\n## Summary\n- Ship on Friday')
  // The inbox is on for the workspace: it has a channel.
  await account.answer('GET /conversations/unread-summary', { total: 0, availableSources: ['whatsapp'] })
  // The day's list: one appointment that runs now.
  running = calendarEvent('ap-now', 'Harbour weekly', -10 * 60_000, ['Ana Ruiz'])
  await account.answer('GET /v4/calendar/events', [running])
  home = coreHome({ prefix: 'pvln-account-e2e-' })
  core = await startCoreIn(executable, home, 0, {
    ...account.env,
    PARVOLEN_CREDENTIALS: 'memory',
    PARVOLEN_LAUNCHER: 'test',
    TZ: 'UTC',
  })
  await core.waitForLog(/Application setup complete|First launch detected/)
  try {
    await core.invoke('api_get_meetings')
  } catch {
    await core.invoke('initialize_fresh_database')
  }
  browser = await launchChromium()
  const context = await browser.newContext({ viewport: { width: 1300, height: 860 }, timezoneId: 'UTC' })
  page = await context.newPage()
  await page.goto(core.url)
})

// The child view of a workspace module as the headless shell records it, once `check` holds.
async function childView(label, check) {
  const deadline = Date.now() + 20_000
  for (;;) {
    const state = (await core.shell()).webviews?.[label]
    if (await check(state)) return state
    if (Date.now() > deadline) {
      const said = core.log().split('\n').filter((line) => /parvolen::modules/.test(line))
      throw new Error(`${label} never got there: ${JSON.stringify({ ...state, scripts: undefined, init_scripts: undefined })}\n${said.slice(-20).join('\n')}`)
    }
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

after(async () => {
  await browser?.close()
  await core?.stop()
  await account?.close()
  await model?.close()
  await transcription?.close()
  home?.remove()
})

describe('account road', () => {
  test('an API key connects: the account card with initials and the day\'s meeting', async () => {
    await page.goto(`${core.origin}/settings?section=account`)
    await account.acceptKey('e2e-key')
    await page.getByRole('button', { name: 'Use an API key instead' }).click()
    await page.locator('#parvolen-api-key').fill('e2e-key')
    await page.locator('#parvolen-api-key').press('Enter')
    await page.getByText('ann@example.com').first().waitFor()
    await page.getByText('AL', { exact: true }).first().waitFor()
    await page.getByText('Harbour weekly').first().waitFor()
    const me = await account.requests('GET /v4/user/me')
    assert.equal(account.header(me.at(-1), 'Authorization'), 'Bearer e2e-key')
    await page.screenshot({ path: path.join(artifacts, 'account-section.png'), fullPage: true })
  })

  test('the tray menu starts with the running meeting and offers to join it', async () => {
    // The core runs with TZ=UTC: the label's clock is the start's UTC time.
    const label = `${running.start.slice(11, 16)} Harbour weekly · now`
    const deadline = Date.now() + 45_000
    let menu = []
    while ((menu = (await core.shell()).trays['main-tray'].menu)[0]?.text !== label) {
      if (Date.now() > deadline) throw new Error(`the tray never showed ${label}: ${JSON.stringify(menu.map((entry) => entry.text))}`)
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
    const shown = (entry) => (entry.kind === 'separator' ? '---' : `${entry.text}${entry.enabled ? '' : ' (disabled)'}`)
    assert.deepEqual(menu.slice(0, 4).map(shown), [`${label} (disabled)`, 'Join and take notes', '---', 'Start Recording'])
    assert.equal(menu[1].id, 'join_meeting')
  })

  test('a webhook with a secret: "Send test" delivers a signed "webhook.test"', async () => {
    await page.getByRole('button', { name: 'Add webhook' }).click()
    await page.getByLabel('Endpoint URL').fill(account.webhookUrl)
    await page.getByLabel('Signing secret').fill(SECRET)
    await page.getByRole('button', { name: 'Send test' }).click()
    await page.getByText('Test delivery succeeded · HTTP 200').waitFor()
    const [delivery] = await account.requests('POST /hook', 'webhook')
    assert.equal(JSON.parse(delivery.body).event, 'webhook.test')
    const signature = `sha256=${createHmac('sha256', SECRET).update(delivery.body).digest('hex')}`
    assert.equal(account.header(delivery, 'X-Parvolen-Signature'), signature)
    const card = page.getByText('Test delivery succeeded · HTTP 200').locator('xpath=ancestor::section[1]')
    await card.screenshot({ path: path.join(artifacts, 'webhook-card.png') })
    await page.getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('Webhook saved').first().waitFor()
  })

  describe('a saved meeting with a report', () => {
    let meetingId

    before(async () => {
      const line = (i, speaker, text) => ({ id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
      const saved = await core.invoke('api_save_transcript', {
        meetingTitle: 'Harbour call',
        transcripts: [line(0, 'You', 'We ship on Friday.'), line(1, 'Remote', 'Agreed, Friday it is.')],
      })
      meetingId = saved.meeting_id
      await core.invoke('api_save_custom_openai_config', { endpoint: model.endpoint, apiKey: 'sk-local', model: 'local-model' })
      await core.invoke('api_process_transcript', {
        text: 'You: We ship on Friday.\nRemote: Agreed, Friday it is.',
        model: 'custom-openai',
        modelName: 'local-model',
        meetingId,
      })
      const deadline = Date.now() + 60_000
      while ((await core.invoke('api_get_summary', { meetingId })).status !== 'completed') {
        if (Date.now() > deadline) throw new Error('the report was not written within 60 s')
        await new Promise((resolve) => setTimeout(resolve, 200))
      }
      await page.goto(`${core.origin}/meeting-details?id=${meetingId}`)
      await page.getByTestId('summary-view').getByText('Ship on Friday').waitFor()
    })

    test('"Send to webhooks" posts a signed "meeting.completed" with the lines and the host', async () => {
      await page.getByRole('button', { name: 'Export' }).click()
      await page.getByRole('menuitem', { name: /Send to webhooks/ }).click()
      await page.getByText('Sent to 1 webhook').waitFor()
      const deliveries = await account.requests('POST /hook', 'webhook')
      const report = JSON.parse(deliveries.at(-1).body)
      assert.equal(report.event, 'meeting.completed')
      assert.match(report.transcript.text, /We ship on Friday\.[\s\S]*Agreed, Friday it is\./)
      assert.equal(report.parvolen.hostEmail, 'ann@example.com')
      const signature = `sha256=${createHmac('sha256', SECRET).update(deliveries.at(-1).body).digest('hex')}`
      assert.equal(account.header(deliveries.at(-1), 'X-Parvolen-Signature'), signature)
      await page.keyboard.press('Escape')
    })

    test('"Push to parvolen" lists the days around the meeting and uploads to the chosen one', async () => {
      // Earlier on the meeting's own day, also in the first hour after midnight.
      const earlierToday = -Math.min(HOUR, Math.floor((Date.now() - new Date().setHours(0, 0, 0, 0)) / 2))
      await account.answer('GET /v4/calendar/events', [
        calendarEvent('ap-after', 'Supplier review', 24 * HOUR, ['Cem']),
        calendarEvent('ap-today', 'Harbour weekly', earlierToday, ['Ana Ruiz', 'Ben Okafor', 'Cem Yilmaz']),
        calendarEvent('ap-before', 'Budget check', -24 * HOUR, ['Ana Ruiz', 'Ben Okafor']),
      ])
      await page.getByRole('button', { name: /Push to parvolen/ }).click()
      const picker = page.getByTestId('push-popover')
      const rows = picker.getByTestId('appointment-row')
      await rows.first().waitFor()
      assert.deepEqual(
        (await rows.allTextContents()).map((text) => text.split(/\d\d:\d\d/)[0]),
        ['Harbour weekly', 'Budget check', 'Supplier review'],
      )
      assert.match(await rows.first().textContent(), /Ana Ruiz \+2/)
      await picker.screenshot({ path: path.join(artifacts, 'push-to-appointment.png') })

      await rows.first().click()
      await page.getByText('Transcript and summary added to "Harbour weekly".').waitFor()
      const [upload] = await account.requests('PATCH /v4/appointment/{id}/transcription')
      assert.equal(upload.target, '/v4/appointment/ap-today/transcription')
      const body = JSON.parse(upload.body)
      assert.match(body.transcription, /^# Harbour weekly[\s\S]*We ship on Friday\.[\s\S]*Agreed, Friday it is\./)
      assert.match(body.summary, /Ship on Friday/)
      assert.ok(body.actualStartAt && body.actualEndAt)
      await page.getByTestId('sync-status-badge').filter({ hasText: 'Synced to parvolen' }).waitFor()
    })
  })

  test('the workspace calendar lies over its placeholder, hides under a dialog; unavailable, the app\'s own calendar', async () => {
    const until = (check) => childView('module-calendar', check)
    // On a Saturday or Sunday the week view shows the working week after it, which the running event is not in:
    // a second event on that week's Monday is in the week whatever day the walk runs on.
    const monday = new Date()
    if (monday.getDay() === 6 || monday.getDay() === 0) monday.setDate(monday.getDate() + 2)
    monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7))
    monday.setHours(10, 0, 0, 0)
    await account.answer('GET /v4/calendar/events', [
      calendarEvent('ap-now', 'Harbour weekly', -10 * 60_000, ['Ana Ruiz', 'Ben Okafor']),
      calendarEvent('ap-monday', 'Harbour planning', monday.getTime() - Date.now(), ['Ana Ruiz']),
    ])
    await page.goto(`${core.origin}/calendar`)
    const placeholder = page.getByTestId('module-placeholder')
    await placeholder.waitFor()
    await until((state) => state !== undefined)
    const url = `${account.env.PARVOLEN_WORKSPACE_HOST}/calendar?shell=desktop`
    await core.shell({
      page: [
        { label: 'module-calendar', event: 'finished', url },
        { label: 'module-calendar', event: 'title', title: 'parvolen-desktop:ready' },
      ],
    })
    const shown = await until((state) => state?.visible === true)
    const box = await placeholder.boundingBox()
    assert.deepEqual(shown.bounds, { x: box.x, y: box.y, width: box.width, height: box.height })

    await page.keyboard.press('Control+k')
    await page.getByRole('dialog').waitFor()
    await until((state) => state?.visible === false)
    await page.keyboard.press('Escape')
    await until((state) => state?.visible === true)

    await core.shell({ page: [{ label: 'module-calendar', event: 'title', title: 'parvolen-desktop:unavailable' }] })
    await page.getByTestId('local-calendar').waitFor()
    await page.getByTestId('now-next').getByText('Harbour weekly').waitFor()
    await page.screenshot({ path: path.join(artifacts, 'calendar-day.png') })
    await page.getByRole('button', { name: 'Week', exact: true }).click()
    await page.getByTestId('week-view').getByTestId('week-event').first().waitFor()
    await page.screenshot({ path: path.join(artifacts, 'calendar-week.png') })
  })

  test('the palette finds a contact, a conversation and an event; the conversation opens in the inbox', async () => {
    await account.answer('GET /crm', {
      result: [{ item: { id: 'c1', firstName: 'Ana', lastName: 'Ruiz', email: 'ana@harbour.example', crmCompany: { name: 'Harbour' } } }],
    })
    await account.answer('GET /conversations', { conversations: [{ source: 'whatsapp', id: '42', lastMessagePreview: 'See you at noon' }] })
    await page.keyboard.press('Control+k')
    const palette = page.getByRole('dialog')
    await palette.getByPlaceholder('Search contacts, meetings, inbox, events…').fill('ana')
    await palette.getByText('Harbour · ana@harbour.example').waitFor()
    await palette.getByText('See you at noon').waitFor()
    await palette.getByText('Harbour weekly').waitFor()
    assert.deepEqual(await palette.locator('[cmdk-group-heading]').allTextContents(), ['Contacts', 'Inbox', 'Events'])
    const [search] = await account.requests('GET /crm')
    assert.match(search.target, /searchTerm=ana/)
    await page.screenshot({ path: path.join(artifacts, 'palette-workspace.png') })

    await palette.getByText('See you at noon').click()
    await page.waitForURL(/\/inbox\/?$/)
    await childView('module-inbox', (state) => state?.url?.includes('/conversations?conversation=whatsapp%3A42'))
  })
})

describe('calendar recordings', { skip: noPulse }, () => {
  const invoked = []

  before(async () => {
    transcription = await startTranscriptionEndpoint([])
    await core.invoke('api_save_custom_transcript_config', { endpoint: transcription.url, model: 'whisper-1' })
    await core.invoke('api_save_transcript_config', { provider: 'customEndpoint', model: 'whisper-1' })
    page.on('request', (request) => {
      if (request.url().endsWith('/ipc/invoke')) invoked.push(JSON.parse(request.postData() ?? '{}'))
    })
    await page.goto(`${core.origin}/meetings`)
  })

  // The page's stop, and the core no longer recording.
  async function stopRecording() {
    await page.goto(`${core.origin}/`)
    await page.getByRole('button', { name: 'Stop recording' }).click()
    const deadline = Date.now() + 60_000
    while (await core.invoke('is_recording')) {
      if (Date.now() > deadline) throw new Error('the recording did not stop within 60 s')
      await new Promise((resolve) => setTimeout(resolve, 250))
    }
  }

  test('an event in 60 s brings the prompt over the inbox, which ends above it; "Start recording" records it for its attendees', async () => {
    await page.goto(`${core.origin}/inbox`)
    const placeholder = page.getByTestId('module-placeholder')
    await placeholder.waitFor()
    await childView('module-inbox', (state) => state !== undefined)
    await core.shell({
      page: [
        { label: 'module-inbox', event: 'finished', url: `${account.env.PARVOLEN_WORKSPACE_HOST}/conversations?shell=desktop` },
        { label: 'module-inbox', event: 'title', title: 'parvolen-desktop:ready' },
      ],
    })
    const box = await placeholder.boundingBox()
    await childView('module-inbox', (state) => state?.visible === true && state.bounds.height === box.height)

    const weekly = { ...calendarEvent('', 'Weekly', 60_000, ['Ana Ruiz', 'Ben Okafor', 'Cem Yilmaz']), appointmentId: null, eventKey: 'event-weekly' }
    await account.answer('GET /v4/calendar/events', [weekly])
    // The scheduler reads the day again on a refresh and looks at it every 30 s.
    await core.invoke('parvolen_refresh_appointments')
    const prompt = page.locator('[data-sonner-toast]').filter({ hasText: 'Calendar event starting' })
    await prompt.waitFor({ timeout: 45_000 })
    // Once the toast has slid into place, the view ends 12 px above it.
    const shortened = await childView('module-inbox', async (state) => {
      const toast = await prompt.boundingBox()
      return state?.visible === true && toast !== null && Math.abs(state.bounds.y + state.bounds.height - (toast.y - 12)) < 0.5
    })
    assert.equal(shortened.bounds.y, box.y)
    assert.ok(shortened.bounds.height < box.height)
    await page.screenshot({ path: path.join(artifacts, 'calendar-prompt.png') })
    await prompt.getByRole('button', { name: 'Start recording' }).click()
    await page.getByText('Recording “Weekly” with 3 attendee(s)').waitFor({ timeout: 30_000 })
    assert.equal(await core.invoke('is_recording'), true)
    const names = await page.evaluate(() => JSON.parse(localStorage.getItem('speakerNames') ?? 'null'))
    assert.equal(names.remote, 'Ana Ruiz +2')
    assert.ok(invoked.some((call) => call.cmd === 'auto_stop_set_scheduled_end' && call.args.endTime === weekly.end))
    assert.ok(invoked.some((call) => call.cmd === 'transcription_set_context_bias' && call.args.context === 'Weekly, Ana Ruiz, Ben Okafor, Cem Yilmaz'))
    await stopRecording()
  })

  test('an appointment that began 10 s ago starts a recording by itself', async () => {
    await account.answer('GET /v4/calendar/events', [calendarEvent('ap-auto', 'Standup', -10_000, ['Ana Ruiz'])])
    await core.invoke('parvolen_refresh_appointments')
    const said = []
    page.on('console', (message) => said.push(message.text()))
    await page
      .getByText('Recording auto-started')
      .waitFor({ timeout: 45_000 })
      .catch((error) => {
        const lines = core.log().split('\n').filter((line) => /Standup|scheduler|starting/i.test(line))
        throw new Error(`${error.message}\n${lines.join('\n')}\n${said.filter((t) => /AutoStart|Parvolen/.test(t)).join('\n')}`)
      })
    assert.equal(await core.invoke('is_recording'), true)
    assert.ok(invoked.some((call) => call.cmd === 'start_recording_with_devices_and_meeting' && call.args.meetingName === 'Standup'))
    await stopRecording()
  })
})
