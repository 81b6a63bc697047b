// The search field of a page's header: Escape and the clear button empty it.
import { Search, X } from 'lucide-react';

import { useT } from '../i18n/lookup';

export function SearchField(props: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const t = useT();
  const { value, onChange } = props;
  return (
    <span className="search-field">
      <Search size={14} aria-hidden="true" />
      <input
        className="input"
        type="search"
        aria-label={props.label}
        placeholder={props.placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            onChange('');
          }
        }}
      />
      {value !== '' && (
        <button
          type="button"
          className="icon-button small"
          aria-label={t('connections.clearSearch')}
          onClick={() => onChange('')}
        >
          <X size={12} />
        </button>
      )}
    </span>
  );
}

// The trimmed, lower-cased query passes when it is part of any of the texts.
export function matchesQuery(query: string, texts: readonly (string | null | undefined)[]): boolean {
  const needle = query.trim().toLowerCase();
  return needle === '' || texts.some((text) => text != null && text.toLowerCase().includes(needle));
}
