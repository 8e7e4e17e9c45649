const pad2 = (n: number) => String(n).padStart(2, '0')

// "Meeting 14_03_25_09_05_00": day, month, year, hours, minutes, seconds in local time.
export function defaultMeetingName(now: Date = new Date()): string {
  const parts = [
    now.getDate(),
    now.getMonth() + 1,
    now.getFullYear() % 100,
    now.getHours(),
    now.getMinutes(),
    now.getSeconds(),
  ]
  return 'Meeting ' + parts.map(pad2).join('_')
}

// The stop's save path: the core only makes sure its folder exists.
export function stopSavePath(appDataDir: string, now: Date = new Date()): string {
  return `${appDataDir}/recording-${now.toISOString().replace(/[:.]/g, '-')}.wav`
}
