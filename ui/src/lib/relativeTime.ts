// How long ago a moment was, in words: minutes and hours while recent, then the day.
import { formatDate, formatTime } from '../i18n/format';
import { translate } from '../i18n/lookup';

function localMidnight(now: number, daysBack: number): number {
  const day = new Date(now);
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() - daysBack);
  return day.getTime();
}

export function relativeTime(ms: number | null, now: number): string {
  if (ms === null) return translate('common.never');
  const minutes = Math.floor(Math.max(0, now - ms) / 60000);
  if (minutes < 1) return translate('sync.time.justNow');
  if (minutes < 60) return translate('sync.time.minutesAgo', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (ms >= localMidnight(now, 0)) {
    return hours < 6
      ? translate('sync.time.hoursAgo', { count: hours })
      : translate('sync.time.todayAt', { time: formatTime(ms) });
  }
  if (ms >= localMidnight(now, 1)) return translate('sync.time.yesterdayAt', { time: formatTime(ms) });
  return formatDate(ms);
}
