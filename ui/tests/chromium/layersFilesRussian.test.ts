// The dialogs and menus of the files view and a terminal, in Russian: nothing covers their buttons at either window
// size in either theme (tests/support/layers.ts).
import { inject } from 'vitest';

import { useChromium } from '../support/chromium';
import { describeTours } from '../support/layers';
import { fileAreas } from '../support/layerAreas';

describeTours(useChromium(), inject('previewUrl'), 'ru', fileAreas);
