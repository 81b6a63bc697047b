// The notices, bottom right above everything, newest at the bottom. The stack lets the pointer
// through to the page; each notice catches it.
import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from 'lucide-react';

import { ErrorDetails } from '../components/ErrorLine';
import { Overlay } from '../components/Overlay';
import { useT } from '../i18n/lookup';
import { dismissNotice, useNotices, type Notice, type NoticeTone } from '../lib/notices';

const TONE_ICONS: Record<NoticeTone, typeof Info> = {
  info: Info,
  success: CircleCheck,
  warn: TriangleAlert,
  error: CircleAlert,
};

function NoticeCard({ notice }: { notice: Notice }) {
  const t = useT();
  const Icon = TONE_ICONS[notice.tone];
  return (
    <div className={`notice tone-${notice.tone}`} role={notice.tone === 'error' ? 'alert' : 'status'}>
      <Icon className="notice-icon" size={18} aria-hidden="true" />
      <div className="notice-body">
        <p className="notice-text">{notice.text}</p>
        {notice.reason && (
          <p className="notice-reason" data-selectable>
            {notice.reason}
          </p>
        )}
        <ErrorDetails detail={notice.detail} className="notice-detail" />
        {notice.actions && notice.actions.length > 0 && (
          <div className="notice-actions">
            {notice.actions.map((action, index) => (
              <button
                key={index}
                type="button"
                className={index === 0 ? 'button secondary small' : 'button ghost small'}
                onClick={() => {
                  dismissNotice(notice.id);
                  action.run();
                }}
              >
                {action.label}
              </button>
            ))}
          </div>
        )}
      </div>
      <button
        type="button"
        className="icon-button small"
        aria-label={t('shell.dismissNotice')}
        onClick={() => dismissNotice(notice.id)}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export function NoticeStack() {
  const notices = useNotices();
  return (
    <div className="notice-stack" aria-live="polite">
      <Overlay open={notices.length > 0} />
      {notices.map((notice) => (
        <NoticeCard key={notice.id} notice={notice} />
      ))}
    </div>
  );
}
