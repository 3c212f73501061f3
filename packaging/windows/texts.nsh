; What the installer and the uninstaller say, in the installer's two languages (UTF-8,
; read with !include /CHARSET=UTF8). $0 is the version already installed; $InUse the
; file found in use.

LangString ShortcutDescription ${LANG_ENGLISH} "Sends eight whole numbers to a programmable controller over a serial line"
LangString ShortcutDescription ${LANG_FRENCH} "Envoie huit valeurs entières à un automate programmable par une liaison série"

LangString NewerInstalled ${LANG_ENGLISH} "envoi $0 is installed, which is newer than this installer's ${VERSION}.$\r$\n$\r$\nReplace it with envoi ${VERSION}?"
LangString NewerInstalled ${LANG_FRENCH} "envoi $0 est installé, plus récent que la version ${VERSION} de ce programme d'installation.$\r$\n$\r$\nLe remplacer par envoi ${VERSION} ?"

LangString EnvoiRunning ${LANG_ENGLISH} "envoi is running. Close every envoi window, then choose Retry.$\r$\n$\r$\nCancel leaves envoi as it is."
LangString EnvoiRunning ${LANG_FRENCH} "envoi est ouvert. Fermez toutes ses fenêtres, puis choisissez Réessayer.$\r$\n$\r$\nAnnuler laisse envoi tel qu'il est."

LangString FileInUse ${LANG_ENGLISH} "$InUse is in use: envoi, or another program, is running from this folder. Close it, then choose Retry.$\r$\n$\r$\nCancel leaves envoi as it is."
LangString FileInUse ${LANG_FRENCH} "$InUse est utilisé : envoi, ou un autre programme, s'exécute depuis ce dossier. Fermez-le, puis choisissez Réessayer.$\r$\n$\r$\nAnnuler laisse envoi tel qu'il est."

LangString NotInstalled ${LANG_ENGLISH} "envoi could not be installed in $INSTDIR: its uninstaller or its entry in Add or Remove Programs could not be written. None of its files were touched."
LangString NotInstalled ${LANG_FRENCH} "envoi n'a pas pu être installé dans $INSTDIR : son programme de désinstallation ou son entrée dans Ajout/Suppression de programmes n'a pas pu être écrit. Aucun de ses fichiers n'a été modifié."

LangString NotAllInstalled ${LANG_ENGLISH} "Some of envoi could not be installed (a file a program took while it was being replaced, the Start menu entry, or the event log's source). Close what holds it and run this installer again; envoi can be removed in Add or Remove Programs."
LangString NotAllInstalled ${LANG_FRENCH} "Une partie d'envoi n'a pas pu être installée (un fichier qu'un programme a pris pendant son remplacement, l'entrée du menu Démarrer ou la source du journal des événements). Fermez ce qui le retient et relancez ce programme d'installation ; envoi peut être supprimé dans Ajout/Suppression de programmes."

LangString NotAllRemoved ${LANG_ENGLISH} "Some of envoi could not be removed: a program took a file while it was being removed, or a registry key would not go. Close it and run the uninstaller again; it stays in Add or Remove Programs."
LangString NotAllRemoved ${LANG_FRENCH} "Une partie d'envoi n'a pas pu être supprimée : un programme a pris un fichier pendant la désinstallation, ou une clé du registre n'a pas pu être effacée. Fermez-le et relancez la désinstallation ; elle reste dans Ajout/Suppression de programmes."
