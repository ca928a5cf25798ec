<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ClassTable</name>
    <message>
        <source>No joint fit: %1</source>
        <translation>Keine gemeinsame Anpassung: %1</translation>
    </message>
    <message>
        <source>no meaningful result</source>
        <translation>kein sinnvolles Ergebnis</translation>
    </message>
    <message>
        <source>held fixed</source>
        <translation>festgehalten</translation>
    </message>
    <message>
        <source>no figure</source>
        <translation>kein Wert</translation>
    </message>
    <message>
        <source>no result: %1</source>
        <translation>kein Ergebnis: %1</translation>
    </message>
    <message>
        <source>%1 lies %2σ from the others&apos; mean: it does not agree with them.</source>
        <translation>%1 liegt %2σ vom Mittel der anderen entfernt und stimmt nicht mit ihnen überein.</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Gruppe</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Lauf</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Counter</source>
        <translation>Zählgerät</translation>
    </message>
    <message>
        <source>68 % interval</source>
        <translation>68-%-Intervall</translation>
    </message>
    <message>
        <source>Pull</source>
        <translation>Pull</translation>
    </message>
    <message>
        <source>Warnings</source>
        <translation>Warnungen</translation>
    </message>
</context>
<context>
    <name>Experiments</name>
    <message>
        <source>Counting series</source>
        <translation>Zählreihe</translation>
    </message>
    <message>
        <source>Count the same sample several times. The χ² test says whether the runs scatter as Poisson&apos;s law expects.</source>
        <translation>Dieselbe Probe mehrmals zählen. Der χ²-Test sagt, ob die Läufe so streuen, wie es die Poisson-Verteilung erwartet.</translation>
    </message>
    <message>
        <source>Background and sample</source>
        <translation>Nulleffekt und Probe</translation>
    </message>
    <message>
        <source>First the background without the sample, then the sample. The exact test says whether the sample counts more than the background.</source>
        <translation>Erst der Nulleffekt ohne Probe, dann die Probe. Der exakte Test sagt, ob die Probe mehr zählt als der Nulleffekt.</translation>
    </message>
    <message>
        <source>Decay (half-life)</source>
        <translation>Zerfall (Halbwertszeit)</translation>
    </message>
    <message>
        <source>One run, read in intervals, of a short-lived source (Ba-137m, activated silver). The fit gives the half-life.</source>
        <translation>Ein Lauf einer kurzlebigen Quelle (Ba-137m, aktiviertes Silber), in Intervallen gelesen. Die Anpassung ergibt die Halbwertszeit.</translation>
    </message>
    <message>
        <source>Absorption</source>
        <translation>Absorption</translation>
    </message>
    <message>
        <source>A run behind each absorber thickness. The fit gives the attenuation coefficient and the half-value layer.</source>
        <translation>Ein Lauf hinter jeder Absorberdicke. Die Anpassung ergibt den Schwächungskoeffizienten und die Halbwertsdicke.</translation>
    </message>
    <message>
        <source>Inverse square law</source>
        <translation>Abstandsgesetz</translation>
    </message>
    <message>
        <source>A run at each distance of the source from the tube. The fit checks the fall with the square of the distance.</source>
        <translation>Ein Lauf bei jedem Abstand der Quelle vom Zählrohr. Die Anpassung prüft die Abnahme mit dem Quadrat des Abstands.</translation>
    </message>
    <message>
        <source>Dead time (two sources)</source>
        <translation>Totzeit (Zwei-Quellen-Methode)</translation>
    </message>
    <message>
        <source>Source 1 alone, both sources together, source 2 alone, and a background. Together they count less than both alone: that gives the dead time.</source>
        <translation>Quelle 1 allein, beide Quellen zusammen, Quelle 2 allein und der Nulleffekt. Zusammen zählen sie weniger als beide einzeln: daraus folgt die Totzeit.</translation>
    </message>
    <message>
        <source>Poisson distribution</source>
        <translation>Poisson-Verteilung</translation>
    </message>
    <message>
        <source>One run read in short intervals. The histogram of the counts is compared with Poisson&apos;s distribution.</source>
        <translation>Ein Lauf, in kurzen Intervallen gelesen. Das Histogramm der Zählwerte wird mit der Poisson-Verteilung verglichen.</translation>
    </message>
    <message>
        <source>Tube plateau</source>
        <translation>Zählrohr-Plateau</translation>
    </message>
    <message>
        <source>A run at each tube voltage. Limit the fit to the flat part: its slope in per cent per 100 V says how good the tube is.</source>
        <translation>Ein Lauf bei jeder Zählrohrspannung. Die Anpassung auf den flachen Teil begrenzen: seine Steigung in Prozent je 100 V sagt, wie gut das Zählrohr ist.</translation>
    </message>
    <message>
        <source>thickness</source>
        <translation>Dicke</translation>
    </message>
    <message>
        <source>distance</source>
        <translation>Abstand</translation>
    </message>
    <message>
        <source>voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Give the background&apos;s counting time.</source>
        <translation>Bitte die Messzeit des Nulleffekts angeben.</translation>
    </message>
    <message>
        <source>Give the quantity and its values, such as 0; 1; 2; 4.</source>
        <translation>Bitte die Größe und ihre Werte angeben, etwa 0; 1; 2; 4.</translation>
    </message>
    <message>
        <source>source 1</source>
        <translation>Quelle 1</translation>
    </message>
    <message>
        <source>both sources</source>
        <translation>beide Quellen</translation>
    </message>
    <message>
        <source>source 2</source>
        <translation>Quelle 2</translation>
    </message>
    <message>
        <source>The dead time needs a background: give its counting time.</source>
        <translation>Die Totzeit braucht den Nulleffekt: bitte seine Messzeit angeben.</translation>
    </message>
    <message>
        <source>A run counts 1 to 300 minutes.</source>
        <translation>Ein Lauf zählt 1 bis 300 Minuten.</translation>
    </message>
</context>
<context>
    <name>FitTexts</name>
    <message>
        <source>the likelihood has no curvature in some direction at its minimum: the data do not determine the parameters</source>
        <translation>die Likelihood hat an ihrem Minimum in einer Richtung keine Krümmung: die Daten bestimmen die Parameter nicht</translation>
    </message>
    <message>
        <source>the data hardly tell %1 from the other parameters: the Hessian is ill-conditioned</source>
        <translation>die Daten unterscheiden %1 kaum von den anderen Parametern: die Hesse-Matrix ist schlecht konditioniert</translation>
    </message>
    <message>
        <source>%1&apos;s profile-likelihood interval could not be found</source>
        <translation>das Profile-Likelihood-Intervall von %1 ließ sich nicht finden</translation>
    </message>
    <message>
        <source>%1 lies on its bound %2: its interval is one-sided</source>
        <translation>%1 liegt auf seiner Grenze %2: sein Intervall ist einseitig</translation>
    </message>
    <message>
        <source>%1 lies on its bound %2: the data do not determine it</source>
        <translation>%1 liegt auf seiner Grenze %2: die Daten bestimmen es nicht</translation>
    </message>
    <message>
        <source>%1&apos;s 68.3 % interval reaches its bound %2: the data do not determine it</source>
        <translation>das 68,3-%-Intervall von %1 reicht bis an seine Grenze %2: die Daten bestimmen es nicht</translation>
    </message>
    <message>
        <source>%1&apos;s 68.3 % interval has no end: the data do not determine it</source>
        <translation>das 68,3-%-Intervall von %1 hat kein Ende: die Daten bestimmen es nicht</translation>
    </message>
    <message>
        <source>%1 of the %2 bootstrap sets did not converge and were left out of p</source>
        <translation>%1 der %2 Bootstrap-Sätze konvergierten nicht und blieben bei p außen vor</translation>
    </message>
    <message>
        <source>the fit did not converge: its figures are not a result</source>
        <translation>die Anpassung konvergierte nicht: ihre Werte sind kein Ergebnis</translation>
    </message>
    <message>
        <source>%1 needs at least %2 intervals of a run; %3 has %4</source>
        <translation>%1 braucht mindestens %2 Intervalle eines Laufs; %3 hat %4</translation>
    </message>
    <message>
        <source>%1 needs runs at %2 values of the varied quantity at least; the runs give %3</source>
        <translation>%1 braucht Läufe bei mindestens %2 Werten der variierten Größe; die Läufe ergeben %3</translation>
    </message>
    <message>
        <source>%1 needs runs at %2 values of the varied quantity at least (with a background); the runs give %3</source>
        <translation>%1 braucht Läufe bei mindestens %2 Werten der variierten Größe (mit Nulleffekt); die Läufe ergeben %3</translation>
    </message>
    <message>
        <source>%1 needs runs at %2 values of the varied quantity at least (without a background); the runs give %3</source>
        <translation>%1 braucht Läufe bei mindestens %2 Werten der variierten Größe (ohne Nulleffekt); die Läufe ergeben %3</translation>
    </message>
    <message>
        <source>%1 fits the intervals of a sample run: the runs given hold none</source>
        <translation>%1 passt die Intervalle eines Probenlaufs an: die Läufe enthalten keinen</translation>
    </message>
    <message>
        <source>%1, %2: needs at least 2 intervals</source>
        <translation>%1, %2: braucht mindestens 2 Intervalle</translation>
    </message>
    <message>
        <source>%1, %2: no pulse was counted</source>
        <translation>%1, %2: kein Impuls wurde gezählt</translation>
    </message>
    <message>
        <source>%1, %2: too few intervals: %3 classes expecting at least 5 each, the test needs 3</source>
        <translation>%1, %2: zu wenige Intervalle: %3 Klassen mit je mindestens 5 erwarteten, der Test braucht 3</translation>
    </message>
    <message>
        <source>%1, %2: needs more observations (%3) than parameters (%4)</source>
        <translation>%1, %2: braucht mehr Beobachtungen (%3) als Parameter (%4)</translation>
    </message>
    <message>
        <source>%1, %2: the start values expect no pulse where pulses were counted</source>
        <translation>%1, %2: die Startwerte erwarten keinen Impuls, wo Impulse gezählt wurden</translation>
    </message>
    <message>
        <source>the model does not describe the counts: p = %1; %2</source>
        <translation>das Modell beschreibt die Zählwerte nicht: p = %1; %2</translation>
    </message>
    <message>
        <source>the model does not describe the counts: p = %1</source>
        <translation>das Modell beschreibt die Zählwerte nicht: p = %1</translation>
    </message>
    <message>
        <source>the counts do not agree with the value held (%1): fitted, %2, and χ²_λ falls by %3 (p = %4); free it or check the value</source>
        <translation>die Zählwerte passen nicht zum festgehaltenen Wert (%1): die Anpassung ergibt %2, und χ²_λ fällt um %3 (p = %4); den Wert freigeben oder prüfen</translation>
    </message>
    <message>
        <source>the counts do not agree with the values held (%1): fitted, %2, and χ²_λ falls by %3 (p = %4); free them or check the values</source>
        <translation>die Zählwerte passen nicht zu den festgehaltenen Werten (%1): die Anpassung ergibt %2, und χ²_λ fällt um %3 (p = %4); die Werte freigeben oder prüfen</translation>
    </message>
    <message>
        <source>only %1 pulses and no background run: B is fitted from the runs&apos; own counts, and at so few the figures often lie far from the truth; count a background run</source>
        <translation>nur %1 Impulse und kein Lauf für den Nulleffekt: B wird aus den Zählwerten der Läufe selbst angepasst, und bei so wenigen liegen die Werte oft weit von der Wahrheit; den Nulleffekt messen</translation>
    </message>
    <message>
        <source>the half-life is uncertain by %1 %: its ±σ is a poor guide there, its interval a better one; count longer</source>
        <translation>die Halbwertszeit ist auf %1 % unsicher: ihr ±σ ist dort ein schlechter Anhalt, ihr Intervall ein besserer; länger zählen</translation>
    </message>
    <message>
        <source>half-life %1 is uncertain by %2 %: its ±σ is a poor guide there, its interval a better one; count longer</source>
        <translation>Halbwertszeit %1 ist auf %2 % unsicher: ihr ±σ ist dort ein schlechter Anhalt, ihr Intervall ein besserer; länger zählen</translation>
    </message>
    <message>
        <source>%1, %2: %3 = %4 lies below its bound: %3 is at least %5</source>
        <translation>%1, %2: %3 = %4 liegt unter seiner Grenze: %3 ist mindestens %5</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no model; the models are %2</source>
        <translation>„%1“ ist kein Modell; die Modelle sind %2</translation>
    </message>
    <message>
        <source>--fix: %1 has no parameter &quot;%2&quot;; its parameters are %3</source>
        <translation>fester Wert: %1 hat keinen Parameter „%2“; seine Parameter sind %3</translation>
    </message>
    <message>
        <source>--fix: %1 = %2 lies below its bound: %1 is at least %3</source>
        <translation>fester Wert: %1 = %2 liegt unter seiner Grenze: %1 ist mindestens %3</translation>
    </message>
    <message>
        <source>%1 has no count to fit (%2)</source>
        <translation>%1 hat keinen Zählwert zum Anpassen (%2)</translation>
    </message>
    <message>
        <source>%1: %2 has no count lines of its intervals; measure it with --intervals</source>
        <translation>%1: %2 hat keine Zählzeilen seiner Intervalle; in Intervallen messen (--intervals)</translation>
    </message>
    <message>
        <source>%1: %2 has no counts of its intervals; measure it with --intervals</source>
        <translation>%1: %2 hat keine Zählwerte seiner Intervalle; in Intervallen messen (--intervals)</translation>
    </message>
    <message>
        <source>%1: the count of %2 goes down between two polls: no counts of a run</source>
        <translation>%1: der Zählwert von %2 sinkt zwischen zwei Abfragen: das sind keine Zählwerte eines Laufs</translation>
    </message>
    <message>
        <source>%1: %2 has no value of a varied quantity; measure with --vary NAME=V1,V2,...</source>
        <translation>%1: %2 hat keinen Wert einer variierten Größe; bei Werten messen (--vary NAME=V1,V2,...)</translation>
    </message>
    <message>
        <source>%1: the runs vary different quantities, &quot;%2&quot; and &quot;%3&quot;</source>
        <translation>%1: die Läufe variieren verschiedene Größen, „%2“ und „%3“</translation>
    </message>
    <message>
        <source>%1 needs three sample runs in the order source 1, both sources, source 2 (--label A --label A+B --label B) and a background; the runs give %2 sample run(s) and a background</source>
        <translation>%1 braucht drei Probenläufe in der Reihenfolge Quelle 1, beide Quellen, Quelle 2 (--label A --label A+B --label B) und einen Nulleffekt; die Läufe ergeben %2 Probenläufe und einen Nulleffekt</translation>
    </message>
    <message>
        <source>%1 needs three sample runs in the order source 1, both sources, source 2 (--label A --label A+B --label B) and a background; the runs give %2 sample run(s) and no background</source>
        <translation>%1 braucht drei Probenläufe in der Reihenfolge Quelle 1, beide Quellen, Quelle 2 (--label A --label A+B --label B) und einen Nulleffekt; die Läufe ergeben %2 Probenläufe und keinen Nulleffekt</translation>
    </message>
    <message>
        <source>%1: these rates give no dead time (source 1 %2, both %3, source 2 %4, background %5 per second): the runs must come in the order source 1, both sources, source 2, and both together count more than either alone</source>
        <translation>%1: diese Raten ergeben keine Totzeit (Quelle 1 %2, beide %3, Quelle 2 %4, Nulleffekt %5 je Sekunde): die Läufe müssen in der Reihenfolge Quelle 1, beide Quellen, Quelle 2 kommen, und beide zusammen zählen mehr als jede allein</translation>
    </message>
    <message>
        <source>a density of %1 g/cm³ lies outside 1e-6 to 100 g/cm³</source>
        <translation>eine Dichte von %1 g/cm³ liegt außerhalb von 1e-6 bis 100 g/cm³</translation>
    </message>
    <message>
        <source>--density turns a thickness in mm, cm or m into a mass thickness; the runs vary &quot;%1&quot;, already a mass thickness</source>
        <translation>die Dichte macht aus einer Dicke in mm, cm oder m eine Massenbelegung; die Läufe variieren „%1“, schon eine Massenbelegung</translation>
    </message>
    <message>
        <source>--density turns a thickness in mm, cm or m into a mass thickness; the runs vary &quot;%1&quot;</source>
        <translation>die Dichte macht aus einer Dicke in mm, cm oder m eine Massenbelegung; die Läufe variieren „%1“</translation>
    </message>
    <message>
        <source>--fix: the joint decay has no parameter &quot;%1&quot;; its parameters are A, lambda, B (A and B held for every run)</source>
        <translation>fester Wert: der gemeinsame Zerfall hat keinen Parameter „%1“; seine Parameter sind A, lambda, B (A und B für jeden Lauf festgehalten)</translation>
    </message>
    <message>
        <source>the joint decay fits two sample runs at least, each with 4 intervals or more; the runs give %1 (%2)</source>
        <translation>der gemeinsame Zerfall passt mindestens zwei Probenläufe mit je 4 oder mehr Intervallen an; die Läufe ergeben %1 (%2)</translation>
    </message>
    <message>
        <source>the joint decay fits two sample runs at least, each with 4 intervals or more; the runs give %1</source>
        <translation>der gemeinsame Zerfall passt mindestens zwei Probenläufe mit je 4 oder mehr Intervallen an; die Läufe ergeben %1</translation>
    </message>
    <message>
        <source>no meaningful result</source>
        <translation>kein aussagekräftiges Ergebnis</translation>
    </message>
    <message>
        <source>held fixed</source>
        <translation>festgehalten</translation>
    </message>
    <message>
        <source>no figure</source>
        <translation>kein Wert</translation>
    </message>
    <message>
        <source>%1, %2 intervals, %3 left out</source>
        <translation>%1, %2 Intervalle, %3 weggelassen</translation>
    </message>
    <message>
        <source>%1, %2 intervals</source>
        <translation>%1, %2 Intervalle</translation>
    </message>
    <message>
        <source>%1 runs at %2 values of %3, %4 left out</source>
        <translation>%1 Läufe bei %2 Werten von %3, %4 weggelassen</translation>
    </message>
    <message>
        <source>%1 runs at %2 values of %3</source>
        <translation>%1 Läufe bei %2 Werten von %3</translation>
    </message>
    <message>
        <source>runs %1, %2 intervals, %3 left out: one half-life, each run its own A, one background</source>
        <translation>Läufe %1, %2 Intervalle, %3 weggelassen: eine Halbwertszeit, jeder Lauf sein eigenes A, ein Nulleffekt</translation>
    </message>
    <message>
        <source>runs %1, %2 intervals, %3 left out: one half-life, each run its own A and B</source>
        <translation>Läufe %1, %2 Intervalle, %3 weggelassen: eine Halbwertszeit, jeder Lauf sein eigenes A und B</translation>
    </message>
    <message>
        <source>runs %1, %2 intervals: one half-life, each run its own A, one background</source>
        <translation>Läufe %1, %2 Intervalle: eine Halbwertszeit, jeder Lauf sein eigenes A, ein Nulleffekt</translation>
    </message>
    <message>
        <source>runs %1, %2 intervals: one half-life, each run its own A and B</source>
        <translation>Läufe %1, %2 Intervalle: eine Halbwertszeit, jeder Lauf sein eigenes A und B</translation>
    </message>
    <message>
        <source>run %1 has no counts of its intervals</source>
        <translation>Lauf %1 hat keine Zählwerte seiner Intervalle</translation>
    </message>
    <message>
        <source>run %1 has %2 intervals</source>
        <translation>Lauf %1 hat %2 Intervalle</translation>
    </message>
    <message>
        <source>ended</source>
        <translation>beendet</translation>
    </message>
    <message>
        <source>aborted</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>unterbrochen</translation>
    </message>
    <message>
        <source>a second half-life? try the double decay</source>
        <translation>eine zweite Halbwertszeit? die Anpassung mit zwei Halbwertszeiten versuchen</translation>
    </message>
    <message>
        <source>fit only the range of thickness where the attenuation is exponential</source>
        <translation>nur den Bereich der Dicken anpassen, in dem die Schwächung exponentiell ist</translation>
    </message>
    <message>
        <source>try the exponent free</source>
        <translation>den Exponenten frei anpassen</translation>
    </message>
    <message>
        <source>fit only the plateau&apos;s flat part</source>
        <translation>nur den flachen Teil des Plateaus anpassen</translation>
    </message>
    <message>
        <source>the run</source>
        <translation>der Lauf</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>Lauf %1</translation>
    </message>
</context>
<context>
    <name>Graph</name>
    <message>
        <source>time since the run&apos;s start, min</source>
        <translation>Zeit seit Beginn des Laufs, min</translation>
    </message>
    <message>
        <source>run</source>
        <translation>Lauf</translation>
    </message>
    <message>
        <source>pulses in an interval</source>
        <translation>Impulse in einem Intervall</translation>
    </message>
    <message>
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>Lauf %1</translation>
    </message>
    <message>
        <source>the run going on</source>
        <translation>die laufende Messung</translation>
    </message>
    <message>
        <source>%1 “%2”</source>
        <translation>%1 „%2“</translation>
    </message>
    <message>
        <source>%1: %2 runs</source>
        <translation>%1: %2 Läufe</translation>
    </message>
</context>
<context>
    <name>GraphContent</name>
    <message>
        <source>intervals with k pulses, 68 % bar</source>
        <translation>Intervalle mit k Impulsen, 68-%-Balken</translation>
    </message>
    <message>
        <source>Poisson, mean %1</source>
        <translation>Poisson, Mittelwert %1</translation>
    </message>
    <message>
        <source>Gaussian, variance = mean</source>
        <translation>Gauß, Varianz = Mittelwert</translation>
    </message>
    <message>
        <source>rate, pulses per minute</source>
        <translation>Rate, Impulse je Minute</translation>
    </message>
    <message>
        <source>counts as rates, 68 % bar</source>
        <translation>Zählwerte als Raten, 68-%-Balken</translation>
    </message>
    <message>
        <source>left out of the fit</source>
        <translation>nicht in der Anpassung</translation>
    </message>
    <message>
        <source>fitted model</source>
        <translation>angepasstes Modell</translation>
    </message>
    <message>
        <source>its 68 % confidence band</source>
        <translation>sein 68-%-Vertrauensband</translation>
    </message>
    <message>
        <source>measured background, 68 % band</source>
        <translation>gemessener Nulleffekt, 68-%-Band</translation>
    </message>
    <message>
        <source>fitted B</source>
        <translation>angepasstes B</translation>
    </message>
    <message>
        <source>run, rate ± 1σ</source>
        <translation>Lauf, Rate ± 1σ</translation>
    </message>
    <message>
        <source>detected</source>
        <translation>nachgewiesen</translation>
    </message>
    <message>
        <source>background %1 ± %2 ipm (band: ± 1σ)</source>
        <translation>Nulleffekt %1 ± %2 ipm (Band: ± 1σ)</translation>
    </message>
    <message>
        <source>background + L_C (critical level)</source>
        <translation>Nulleffekt + L_C (Erkennungsgrenze)</translation>
    </message>
    <message>
        <source>background + L_D (detection limit)</source>
        <translation>Nulleffekt + L_D (Nachweisgrenze)</translation>
    </message>
    <message>
        <source>pull</source>
        <translation>Pull</translation>
    </message>
    <message>
        <source>frequency: intervals</source>
        <translation>Häufigkeit: Intervalle</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>Lauf %1</translation>
    </message>
    <message>
        <source>points with R − B ≤ 0, not shown: %1</source>
        <translation>Punkte mit R − B ≤ 0, nicht gezeigt: %1</translation>
    </message>
    <message>
        <source>net rate R − B, pulses per minute</source>
        <translation>Nettorate R − B, Impulse je Minute</translation>
    </message>
    <message>
        <source>counts as net rates, 68 % bar</source>
        <translation>Zählwerte als Nettoraten, 68-%-Balken</translation>
    </message>
    <message>
        <source>ln(R − B), R − B in pulses per minute</source>
        <translation>ln(R − B), R − B in Impulsen je Minute</translation>
    </message>
    <message>
        <source>ln of the net rates, 68 % bar</source>
        <translation>ln der Nettoraten, 68-%-Balken</translation>
    </message>
    <message>
        <source>the shorter half-life alone, A₁·e^(−λ₁t)</source>
        <translation>die kürzere Halbwertszeit allein, A₁·e^(−λ₁t)</translation>
    </message>
    <message>
        <source>the longer half-life alone, A₂·e^(−λ₂t)</source>
        <translation>die längere Halbwertszeit allein, A₂·e^(−λ₂t)</translation>
    </message>
    <message>
        <source>fitted B = %1 ± %2 ipm taken off</source>
        <translation>angepasstes B = %1 ± %2 ipm abgezogen</translation>
    </message>
    <message>
        <source>measured background %1 ± %2 ipm taken off</source>
        <translation>gemessener Nulleffekt %1 ± %2 ipm abgezogen</translation>
    </message>
    <message>
        <source>fitted B = %1 ipm taken off</source>
        <translation>angepasstes B = %1 ipm abgezogen</translation>
    </message>
    <message>
        <source>measured background %1 ipm taken off</source>
        <translation>gemessener Nulleffekt %1 ipm abgezogen</translation>
    </message>
    <message>
        <source>no background known: the rates as counted</source>
        <translation>kein Nulleffekt bekannt: die Raten wie gezählt</translation>
    </message>
</context>
<context>
    <name>LabWindow</name>
    <message>
        <source>Geiger counter lab</source>
        <translation>Geigerzähler-Labor</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open session…</source>
        <translation>Sitzung ö&amp;ffnen…</translation>
    </message>
    <message>
        <source>Open session</source>
        <translation>Sitzung öffnen</translation>
    </message>
    <message>
        <source>Sessions (*.json)</source>
        <translation>Sitzungen (*.json)</translation>
    </message>
    <message>
        <source>&amp;Save session…</source>
        <translation>Sitzung &amp;speichern…</translation>
    </message>
    <message>
        <source>Save session</source>
        <translation>Sitzung speichern</translation>
    </message>
    <message>
        <source>Open &amp;record…</source>
        <translation>&amp;Aufzeichnung öffnen…</translation>
    </message>
    <message>
        <source>Open recorded runs</source>
        <translation>Aufgezeichnete Läufe öffnen</translation>
    </message>
    <message>
        <source>Record (*.csv)</source>
        <translation>Aufzeichnung (*.csv)</translation>
    </message>
    <message>
        <source>&amp;Export graph…</source>
        <translation>Grafik &amp;exportieren…</translation>
    </message>
    <message>
        <source>Export graph</source>
        <translation>Grafik exportieren</translation>
    </message>
    <message>
        <source>Pictures (*.png *.svg *.pdf)</source>
        <translation>Bilder (*.png *.svg *.pdf)</translation>
    </message>
    <message>
        <source>Export &amp;workbook…</source>
        <translation>Arbeits&amp;mappe exportieren…</translation>
    </message>
    <message>
        <source>Export workbook</source>
        <translation>Arbeitsmappe exportieren</translation>
    </message>
    <message>
        <source>Workbook (*.xlsx)</source>
        <translation>Arbeitsmappe (*.xlsx)</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Measurement</source>
        <translation>&amp;Messung</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>&amp;Abort</source>
        <translation>A&amp;bbruch</translation>
    </message>
    <message>
        <source>&amp;Continue</source>
        <translation>&amp;Weiter</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Logarithmic rate axis</source>
        <translation>&amp;Logarithmische Ratenachse</translation>
    </message>
    <message>
        <source>&amp;Table</source>
        <translation>&amp;Tabelle</translation>
    </message>
    <message>
        <source>&amp;Graph</source>
        <translation>&amp;Grafik</translation>
    </message>
    <message>
        <source>Counter</source>
        <translation>Zähler</translation>
    </message>
    <message>
        <source>COM-&amp;Port:</source>
        <translation>COM-&amp;Port:</translation>
    </message>
    <message>
        <source>the console&apos;s counter</source>
        <translation>der Zähler der Konsole</translation>
    </message>
    <message>
        <source>Rad Pro</source>
        <translation>Rad Pro</translation>
    </message>
    <message>
        <source>GQ GMC</source>
        <translation>GQ GMC</translation>
    </message>
    <message>
        <source>a line a second</source>
        <translation>eine Zeile je Sekunde</translation>
    </message>
    <message>
        <source>Protocol:</source>
        <translation>Protokoll:</translation>
    </message>
    <message>
        <source>Connection:</source>
        <translation>Verbindung:</translation>
    </message>
    <message>
        <source>Counter:</source>
        <translation>Zähler:</translation>
    </message>
    <message>
        <source>Experiment</source>
        <translation>Versuch</translation>
    </message>
    <message>
        <source>E&amp;xperiment:</source>
        <translation>&amp;Versuch:</translation>
    </message>
    <message>
        <source>A&amp;bort</source>
        <translation>A&amp;bbruch</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keiner</translation>
    </message>
    <message>
        <source>0; 1; 2; 4</source>
        <translation>0; 1; 2; 4</translation>
    </message>
    <message>
        <source>T&amp;wo half-lives</source>
        <translation>&amp;Zwei Halbwertszeiten</translation>
    </message>
    <message>
        <source>Expo&amp;nent free</source>
        <translation>E&amp;xponent frei</translation>
    </message>
    <message>
        <source>2,70</source>
        <translation>2,70</translation>
    </message>
    <message>
        <source>Minu&amp;tes a run:</source>
        <translation>Messzeit je &amp;Lauf, min:</translation>
    </message>
    <message>
        <source>&amp;Interval, s:</source>
        <translation>&amp;Intervall, s:</translation>
    </message>
    <message>
        <source>&amp;Runs:</source>
        <translation>Anzahl der Lä&amp;ufe:</translation>
    </message>
    <message>
        <source>Bac&amp;kground, min:</source>
        <translation>&amp;Nulleffekt, min:</translation>
    </message>
    <message>
        <source>Samp&amp;le:</source>
        <translation>Pr&amp;obe:</translation>
    </message>
    <message>
        <source>&amp;Quantity:</source>
        <translation>&amp;Größe:</translation>
    </message>
    <message>
        <source>&amp;Unit:</source>
        <translation>Einh&amp;eit:</translation>
    </message>
    <message>
        <source>V&amp;alues:</source>
        <translation>We&amp;rte:</translation>
    </message>
    <message>
        <source>Runs &amp;each:</source>
        <translation>Läufe je Wer&amp;t:</translation>
    </message>
    <message>
        <source>Abs&amp;orber:</source>
        <translation>Absorber:</translation>
    </message>
    <message>
        <source>&amp;Density, g/cm³:</source>
        <translation>Dic&amp;hte, g/cm³:</translation>
    </message>
    <message>
        <source>Next step</source>
        <translation>Nächster Schritt</translation>
    </message>
    <message>
        <source>Points:</source>
        <translation>Messpunkte:</translation>
    </message>
    <message>
        <source>Fit onl&amp;y from</source>
        <translation>Nur von</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>cannot write the workbook %1</source>
        <translation>Die Arbeitsmappe %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>the sample</source>
        <translation>die Probe</translation>
    </message>
    <message>
        <source>Take the sample away from the counter, then press Continue to count the background for %1 min.</source>
        <translation>Die Probe vom Zählrohr entfernen, dann „Weiter“ drücken: der Nulleffekt wird %1 min gezählt.</translation>
    </message>
    <message>
        <source>Put %1 in place, then press Continue.</source>
        <translation>%1 einlegen, dann „Weiter“ drücken.</translation>
    </message>
    <message>
        <source>Put %1 in place and set the %2 to %3, then press Continue.</source>
        <translation>%1 einlegen und %2 auf %3 stellen, dann „Weiter“ drücken.</translation>
    </message>
    <message>
        <source>Set the %1 to %2, then press Continue.</source>
        <translation>%1 auf %2 stellen, dann „Weiter“ drücken.</translation>
    </message>
    <message>
        <source>no port open</source>
        <translation>kein Port offen</translation>
    </message>
    <message>
        <source>waiting for the counter…</source>
        <translation>warte auf den Zähler…</translation>
    </message>
    <message>
        <source>link lost: waiting for the counter to come back</source>
        <translation>Verbindung verloren: warte, bis der Zähler wieder da ist</translation>
    </message>
    <message>
        <source>Waiting for Continue</source>
        <translation>Warte auf „Weiter“</translation>
    </message>
    <message>
        <source>background</source>
        <translation>Nulleffekt</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>Lauf %1</translation>
    </message>
    <message>
        <source>: %1 left</source>
        <translation>: noch %1</translation>
    </message>
    <message>
        <source>, %1 pulses</source>
        <translation>, %1 Impulse</translation>
    </message>
    <message>
        <source>no connection</source>
        <translation>keine Verbindung</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Ready...</source>
        <translation>Bereit...</translation>
    </message>
    <message>
        <source>t, min</source>
        <translation>t, min</translation>
    </message>
    <message>
        <source>The session&apos;s runs or what is left out of the fit changed since it was last saved.</source>
        <translation>Die Läufe der Sitzung oder was aus der Anpassung herausgenommen ist, haben sich seit dem letzten Speichern geändert.</translation>
    </message>
    <message>
        <source>Save the session first?</source>
        <translation>Die Sitzung zuerst speichern?</translation>
    </message>
    <message>
        <source>The link to the counter went away: the run is recorded as interrupted. The next run counts once the counter is back.</source>
        <translation>Die Verbindung zum Zähler ist weg: der Lauf ist als unterbrochen protokolliert. Der nächste Lauf zählt, sobald der Zähler wieder da ist.</translation>
    </message>
    <message>
        <source>Aborted: the run is recorded as aborted.</source>
        <translation>Abgebrochen: der Lauf ist als abgebrochen protokolliert.</translation>
    </message>
    <message>
        <source>%1 and its polls hold %2 MB. All of its runs open in about %3 s and take about %4 MB of memory.</source>
        <translation>%1 und seine Abfragen umfassen %2 MB. Alle seine Läufe öffnen sich in etwa %3 s und belegen etwa %4 MB Speicher.</translation>
    </message>
    <message>
        <source>Open them all? A few runs open at once with RECORD:RUNS, such as messungen.csv:12-14.</source>
        <translation>Alle öffnen? Einige Läufe öffnen sich sofort mit PROTOKOLL:LÄUFE, etwa messungen.csv:12-14.</translation>
    </message>
    <message>
        <source>Start and &amp;keep the runs shown</source>
        <translation>Starten, gezeigte Läufe be&amp;halten</translation>
    </message>
    <message>
        <source>Fit the runs &amp;jointly</source>
        <translation>Läufe &amp;gemeinsam anpassen</translation>
    </message>
    <message>
        <source>Runs &amp;over each other</source>
        <translation>Läufe ü&amp;bereinander</translation>
    </message>
    <message>
        <source>&amp;Runs</source>
        <translation>Lä&amp;ufe</translation>
    </message>
    <message>
        <source>&amp;Class</source>
        <translation>&amp;Klasse</translation>
    </message>
    <message>
        <source>Next r&amp;un</source>
        <translation>Nä&amp;chster Lauf</translation>
    </message>
    <message>
        <source>&amp;Previous run</source>
        <translation>&amp;Vorheriger Lauf</translation>
    </message>
    <message>
        <source>A&amp;dd a session&apos;s runs…</source>
        <translation>Läufe einer Sitzung &amp;hinzufügen…</translation>
    </message>
    <message>
        <source>Add a session&apos;s runs</source>
        <translation>Läufe einer Sitzung hinzufügen</translation>
    </message>
    <message>
        <source>Write the re&amp;port…</source>
        <translation>&amp;Protokoll schreiben…</translation>
    </message>
    <message>
        <source>Write the report</source>
        <translation>Protokoll schreiben</translation>
    </message>
    <message>
        <source>Reports (*.pdf)</source>
        <translation>Protokolle (*.pdf)</translation>
    </message>
    <message>
        <source>Pr&amp;int the report…</source>
        <translation>Protokoll &amp;drucken…</translation>
    </message>
    <message>
        <source>&amp;Copy the class&apos;s table</source>
        <translation>Tabelle der &amp;Klasse kopieren</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Class</source>
        <translation>Klasse</translation>
    </message>
    <message>
        <source>Runs</source>
        <translation>Läufe</translation>
    </message>
    <message>
        <source>Ticked: drawn and fitted. The current run&apos;s points are in the table.</source>
        <translation>Angehakt: gezeichnet und angepasst. Die Messpunkte des aktuellen Laufs stehen in der Tabelle.</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>&amp;Group or student:</source>
        <translation>Gruppe oder S&amp;chüler:</translation>
    </message>
    <message>
        <source>Note for t&amp;he report:</source>
        <translation>Notiz &amp;für das Protokoll:</translation>
    </message>
    <message>
        <source>Copy the table</source>
        <translation>Tabelle kopieren</translation>
    </message>
    <message>
        <source>A report is a PDF: give it a name ending in .pdf.</source>
        <translation>Ein Protokoll ist ein PDF: sein Name muss auf .pdf enden.</translation>
    </message>
    <message>
        <source>%1 is a file the session comes from; the report goes into a file of its own.</source>
        <translation>%1 ist eine Datei, aus der die Sitzung stammt; das Protokoll kommt in eine eigene Datei.</translation>
    </message>
    <message>
        <source>cannot write the report %1</source>
        <translation>Das Protokoll %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>cannot print the report: %1</source>
        <translation>Das Protokoll kann nicht gedruckt werden: %1</translation>
    </message>
    <message>
        <source>aborted</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>unterbrochen</translation>
    </message>
    <message>
        <source>The fits of the runs as they are now are being made…</source>
        <translation>Die Läufe werden in ihrem jetzigen Stand angepasst…</translation>
    </message>
    <message>
        <source>&amp;Net rate R − B</source>
        <translation>&amp;Nettorate R − B</translation>
    </message>
    <message>
        <source>Net rate&apos;s logarith&amp;m, ln(R − B)</source>
        <translation>Logarith&amp;mus der Nettorate, ln(R − B)</translation>
    </message>
    <message>
        <source>“%1”</source>
        <comment>a sample&apos;s name in quotes</comment>
        <translation>„%1“</translation>
    </message>
</context>
<context>
    <name>PointTable</name>
    <message>
        <source>background</source>
        <translation>Nulleffekt</translation>
    </message>
    <message>
        <source>now</source>
        <translation>jetzt</translation>
    </message>
    <message>
        <source>outside the range</source>
        <translation>außerhalb des Bereichs</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Lauf</translation>
    </message>
    <message>
        <source>Pulses</source>
        <translation>Impulse</translation>
    </message>
    <message>
        <source>Rate ± σ, ipm</source>
        <translation>Rate ± σ, ipm</translation>
    </message>
    <message>
        <source>In the fit</source>
        <translation>In der Anpassung</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>Radioactive decay: the half-life</source>
        <translation>Radioaktiver Zerfall: die Halbwertszeit</translation>
    </message>
    <message>
        <source>Radioactive decay: two half-lives</source>
        <translation>Radioaktiver Zerfall: zwei Halbwertszeiten</translation>
    </message>
    <message>
        <source>Absorption: the half-value layer</source>
        <translation>Absorption: die Halbwertsdicke</translation>
    </message>
    <message>
        <source>The inverse-square law</source>
        <translation>Das Abstandsgesetz</translation>
    </message>
    <message>
        <source>The counter tube&apos;s plateau</source>
        <translation>Das Plateau des Zählrohrs</translation>
    </message>
    <message>
        <source>The counter&apos;s dead time</source>
        <translation>Die Totzeit des Zählers</translation>
    </message>
    <message>
        <source>Counting statistics: the Poisson distribution</source>
        <translation>Zählstatistik: die Poisson-Verteilung</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>Lauf %1</translation>
    </message>
    <message>
        <source>run %1 “%2”</source>
        <translation>Lauf %1 „%2“</translation>
    </message>
    <message>
        <source>parametric bootstrap, %1 sets, seed %2</source>
        <translation>parametrischer Bootstrap, %1 Sätze, Startwert %2</translation>
    </message>
    <message>
        <source>χ² distribution</source>
        <translation>χ²-Verteilung</translation>
    </message>
    <message>
        <source>Student or group</source>
        <translation>Schüler oder Gruppe</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Notiz</translation>
    </message>
    <message>
        <source> to %1</source>
        <translation> bis %1</translation>
    </message>
    <message>
        <source>Measured</source>
        <translation>Gemessen</translation>
    </message>
    <message>
        <source>Counters</source>
        <translation>Zählgeräte</translation>
    </message>
    <message>
        <source>Counter</source>
        <translation>Zählgerät</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufzeichnung</translation>
    </message>
    <message>
        <source>%1, runs %2</source>
        <translation>%1, Läufe %2</translation>
    </message>
    <message>
        <source>Set-up</source>
        <translation>Aufbau</translation>
    </message>
    <message>
        <source>Experiment</source>
        <translation>Versuch</translation>
    </message>
    <message>
        <source>not named</source>
        <translation>nicht angegeben</translation>
    </message>
    <message>
        <source>, density %1 g/cm³</source>
        <translation>, Dichte %1 g/cm³</translation>
    </message>
    <message>
        <source>Absorber</source>
        <translation>Absorber</translation>
    </message>
    <message>
        <source>Varied</source>
        <translation>Verändert</translation>
    </message>
    <message>
        <source>Background</source>
        <translation>Nulleffekt</translation>
    </message>
    <message>
        <source>none measured: B fitted with the rest</source>
        <translation>nicht gemessen: B mit angepasst</translation>
    </message>
    <message>
        <source>%1 pulses in %2 min (%3): %4 ipm</source>
        <translation>%1 Impulse in %2 min (%3): %4 ipm</translation>
    </message>
    <message>
        <source>The runs</source>
        <translation>Die Läufe</translation>
    </message>
    <message>
        <source>run</source>
        <translation>Lauf</translation>
    </message>
    <message>
        <source>sample</source>
        <translation>Probe</translation>
    </message>
    <message>
        <source>start</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>counter</source>
        <translation>Zählgerät</translation>
    </message>
    <message>
        <source>time, min</source>
        <translation>Zeit, min</translation>
    </message>
    <message>
        <source>polls, s</source>
        <translation>Abfragen, s</translation>
    </message>
    <message>
        <source>pulses</source>
        <translation>Impulse</translation>
    </message>
    <message>
        <source>value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>background</source>
        <translation>Nulleffekt</translation>
    </message>
    <message>
        <source>The class&apos;s results: %1</source>
        <translation>Die Ergebnisse der Klasse: %1</translation>
    </message>
    <message>
        <source>group</source>
        <translation>Gruppe</translation>
    </message>
    <message>
        <source>68 % interval</source>
        <translation>68-%-Intervall</translation>
    </message>
    <message>
        <source>pull</source>
        <translation>Pull</translation>
    </message>
    <message>
        <source>no result: %1</source>
        <translation>kein Ergebnis: %1</translation>
    </message>
    <message>
        <source>Warning: %1</source>
        <translation>Warnung: %1</translation>
    </message>
    <message>
        <source>No mean: %1 of the groups gave a result.</source>
        <translation>Kein Mittelwert: %1 der Gruppen gaben ein Ergebnis.</translation>
    </message>
    <message>
        <source>Weighted mean over %1 groups: %2%3</source>
        <translation>Gewichtetes Mittel über %1 Gruppen: %2%3</translation>
    </message>
    <message>
        <source>Each weighed with 1/σ², σ half the width of its 68 % profile interval where that differs from ±σ, else the inverse Hessian&apos;s.</source>
        <translation>Jede mit 1/σ² gewichtet, σ die halbe Breite ihres 68-%-Profilintervalls, wo dieses von ±σ abweicht, sonst das der inversen Hesse-Matrix.</translation>
    </message>
    <message>
        <source>Each weighed with 1/σ², σ the inverse Hessian&apos;s.</source>
        <translation>Jede mit 1/σ² gewichtet, σ das der inversen Hesse-Matrix.</translation>
    </message>
    <message>
        <source>Consistency: χ² = %1 on %2 degrees of freedom, p = %3; Birge ratio %4.</source>
        <translation>Verträglichkeit: χ² = %1 bei %2 Freiheitsgraden, p = %3; Birge-Verhältnis %4.</translation>
    </message>
    <message>
        <source>The mean&apos;s σ enlarged by the Birge ratio: ± %1%2</source>
        <translation>σ des Mittels mit dem Birge-Verhältnis vergrößert: ± %1%2</translation>
    </message>
    <message>
        <source>%1 lies %2σ from the others&apos; mean: it does not agree with them.</source>
        <translation>%1 liegt %2σ vom Mittel der anderen entfernt: es stimmt nicht mit ihnen überein.</translation>
    </message>
    <message>
        <source>Pull: each group against the weighted mean of the others, marked (!) beyond 3σ.</source>
        <translation>Pull: jede Gruppe gegen das gewichtete Mittel der anderen, jenseits von 3σ markiert (!).</translation>
    </message>
    <message>
        <source>Joint fit of runs %1: no meaningful result (%2)</source>
        <translation>Gemeinsame Anpassung der Läufe %1: kein aussagekräftiges Ergebnis (%2)</translation>
    </message>
    <message>
        <source>Joint fit of runs %1, one half-life for all, each run its own amplitude: %2, χ²_λ/ndf = %3/%4, p = %5 (%6)</source>
        <translation>Gemeinsame Anpassung der Läufe %1, eine Halbwertszeit für alle, jeder Lauf mit eigener Amplitude: %2, χ²_λ/ndf = %3/%4, p = %5 (%6)</translation>
    </message>
    <message>
        <source>The fit of %1</source>
        <translation>Die Anpassung von %1</translation>
    </message>
    <message>
        <source>The fit</source>
        <translation>Die Anpassung</translation>
    </message>
    <message>
        <source>No fit: %1</source>
        <translation>Keine Anpassung: %1</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>No meaningful result: the figures mean nothing.</source>
        <translation>Kein aussagekräftiges Ergebnis: die Werte bedeuten nichts.</translation>
    </message>
    <message>
        <source>, 68 % profile interval %1 … %2</source>
        <translation>, 68-%-Profilintervall %1 … %2</translation>
    </message>
    <message>
        <source>Method: exact solution of the two-source method (Knoll, ch. 4), σ propagated from the four counts.</source>
        <translation>Verfahren: exakte Lösung der Zwei-Quellen-Methode (Knoll, Kap. 4), σ aus den vier Zählungen fortgepflanzt.</translation>
    </message>
    <message>
        <source>Method: χ² goodness of fit of the interval counts against Poisson&apos;s law, classes merged until each expects 5.</source>
        <translation>Verfahren: χ²-Anpassungstest der Intervallzählungen gegen das Poisson-Gesetz, Klassen zusammengefasst, bis jede 5 erwartet.</translation>
    </message>
    <message>
        <source>Method: Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse Hessian, 68 % profile-likelihood intervals; bars: Garwood&apos;s exact 68 % intervals.</source>
        <translation>Verfahren: Poisson-Maximum-Likelihood (Baker–Cousins χ²_λ), σ aus der inversen Hesse-Matrix, 68-%-Profil-Likelihood-Intervalle; Balken: exakte 68-%-Intervalle nach Garwood.</translation>
    </message>
    <message>
        <source>pulses k</source>
        <translation>Impulse k</translation>
    </message>
    <message>
        <source>intervals with k</source>
        <translation>Intervalle mit k</translation>
    </message>
    <message>
        <source>t, min</source>
        <translation>t, min</translation>
    </message>
    <message>
        <source>rate, ipm</source>
        <translation>Zählrate, ipm</translation>
    </message>
    <message>
        <source>Points: n pulses, ✓ in the fit, – left out</source>
        <translation>Messpunkte: n Impulse, ✓ in der Anpassung, – weggelassen</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Literatur</translation>
    </message>
    <message>
        <source>%1 — written %2</source>
        <translation>%1 — erstellt %2</translation>
    </message>
    <message>
        <source>page %1 of %2</source>
        <translation>Seite %1 von %2</translation>
    </message>
    <message>
        <source>(fixed)</source>
        <translation>(fest)</translation>
    </message>
    <message>
        <source>initial rate A, run %1</source>
        <translation>Anfangszählrate A, Lauf %1</translation>
    </message>
    <message>
        <source>background B, run %1</source>
        <translation>Nulleffekt B, Lauf %1</translation>
    </message>
    <message>
        <source>Lab report</source>
        <translation>Versuchsprotokoll</translation>
    </message>
    <message>
        <source>τ ≤ %1 µs, as the counter reports its tube&apos;s</source>
        <translation>τ ≤ %1 µs, wie der Zähler die seines Zählrohrs meldet</translation>
    </message>
</context>
<context>
    <name>Results</name>
    <message>
        <source>a run without its number or counting time</source>
        <translation>ein Lauf ohne Nummer oder Messzeit</translation>
    </message>
    <message>
        <source>run %1: its count is no count of pulses</source>
        <translation>Lauf %1: sein Zählwert ist keine Impulszahl</translation>
    </message>
    <message>
        <source>run %1: its value is no number</source>
        <translation>Lauf %1: sein Wert ist keine Zahl</translation>
    </message>
    <message>
        <source>an experiment this program does not know</source>
        <translation>ein Versuch, den dieses Programm nicht kennt</translation>
    </message>
    <message>
        <source>initial rate A</source>
        <translation>Anfangsrate A</translation>
    </message>
    <message>
        <source>decay constant λ</source>
        <translation>Zerfallskonstante λ</translation>
    </message>
    <message>
        <source>background B</source>
        <translation>Nulleffekt B</translation>
    </message>
    <message>
        <source>half-life</source>
        <translation>Halbwertszeit</translation>
    </message>
    <message>
        <source>initial rate A₁</source>
        <translation>Anfangsrate A₁</translation>
    </message>
    <message>
        <source>decay constant λ₁</source>
        <translation>Zerfallskonstante λ₁</translation>
    </message>
    <message>
        <source>initial rate A₂</source>
        <translation>Anfangsrate A₂</translation>
    </message>
    <message>
        <source>decay constant λ₂</source>
        <translation>Zerfallskonstante λ₂</translation>
    </message>
    <message>
        <source>second half-life</source>
        <translation>zweite Halbwertszeit</translation>
    </message>
    <message>
        <source>rate without absorber R₀</source>
        <translation>Rate ohne Absorber R₀</translation>
    </message>
    <message>
        <source>attenuation coefficient μ</source>
        <translation>Schwächungskoeffizient μ</translation>
    </message>
    <message>
        <source>half-value layer</source>
        <translation>Halbwertsdicke</translation>
    </message>
    <message>
        <source>mass attenuation coefficient μ/ρ</source>
        <translation>Massenschwächungskoeffizient μ/ρ</translation>
    </message>
    <message>
        <source>offset of the distance x₀</source>
        <translation>Abstandskorrektur x₀</translation>
    </message>
    <message>
        <source>exponent n</source>
        <translation>Exponent n</translation>
    </message>
    <message>
        <source>rate at the middle voltage</source>
        <translation>Rate bei der mittleren Spannung</translation>
    </message>
    <message>
        <source>plateau slope</source>
        <translation>Plateausteigung</translation>
    </message>
    <message>
        <source>dead time τ</source>
        <translation>Totzeit τ</translation>
    </message>
    <message>
        <source>mean pulses in an interval</source>
        <translation>mittlere Impulse je Intervall</translation>
    </message>
    <message>
        <source>(fixed)</source>
        <translation>(fest)</translation>
    </message>
    <message>
        <source>not determined</source>
        <translation>nicht bestimmt</translation>
    </message>
    <message>
        <source>, 68 %: %1 … %2</source>
        <translation>, 68 %: %1 … %2</translation>
    </message>
    <message>
        <source>The χ² test needs two runs at least.</source>
        <translation>Der χ²-Test braucht mindestens zwei Läufe.</translation>
    </message>
    <message>
        <source>mean rate: %1 ipm over %2 runs</source>
        <translation>mittlere Rate: %1 ipm aus %2 Läufen</translation>
    </message>
    <message>
        <source>χ² = %1 for %2 degrees of freedom, 95 %: %3 … %4</source>
        <translation>χ² = %1 bei %2 Freiheitsgraden, 95 %: %3 … %4</translation>
    </message>
    <message>
        <source>exact test given the total: p = %1</source>
        <translation>exakter Test bei gegebener Summe: p = %1</translation>
    </message>
    <message>
        <source>The runs scatter as Poisson&apos;s law expects.</source>
        <translation>Die Läufe streuen so, wie es die Poisson-Verteilung erwartet.</translation>
    </message>
    <message>
        <source>The runs scatter more (or less) than Poisson&apos;s law expects.</source>
        <translation>Die Läufe streuen stärker (oder schwächer), als es die Poisson-Verteilung erwartet.</translation>
    </message>
    <message>
        <source>The decision needs the background first.</source>
        <translation>Die Entscheidung braucht zuerst den Nulleffekt.</translation>
    </message>
    <message>
        <source>background: %1 ipm</source>
        <translation>Nulleffekt: %1 ipm</translation>
    </message>
    <message>
        <source>run %1: net %2 ipm, L_C %3 ipm, L_D %4 ipm, p = %5: %6</source>
        <translation>Lauf %1: netto %2 ipm, L_C %3 ipm, L_D %4 ipm, p = %5: %6</translation>
    </message>
    <message>
        <source>detected</source>
        <translation>nachgewiesen</translation>
    </message>
    <message>
        <source>not detected</source>
        <translation>nicht nachgewiesen</translation>
    </message>
    <message>
        <source>No fit yet.</source>
        <translation>Noch keine Anpassung.</translation>
    </message>
    <message>
        <source>No fit yet: %1</source>
        <translation>Noch keine Anpassung: %1</translation>
    </message>
    <message>
        <source>Warning: %1</source>
        <translation>Warnung: %1</translation>
    </message>
    <message>
        <source>p follows at the run&apos;s end</source>
        <translation>p folgt am Ende des Laufs</translation>
    </message>
    <message>
        <source>p = %1 (χ² distribution)</source>
        <translation>p = %1 (χ²-Verteilung)</translation>
    </message>
    <message>
        <source>p = %1 (parametric bootstrap, %2 sets)</source>
        <translation>p = %1 (parametrischer Bootstrap, %2 Sätze)</translation>
    </message>
    <message>
        <source>χ²_λ/ndf = %1/%2, %3</source>
        <translation>χ²_λ/ndf = %1/%2, %3</translation>
    </message>
    <message>
        <source>Method: exact solution of the two-source method (Knoll, ch. 4)</source>
        <translation>Methode: exakte Lösung der Zwei-Quellen-Methode (Knoll, Kap. 4)</translation>
    </message>
    <message>
        <source>Method: Poisson maximum likelihood (Baker &amp; Cousins 1984), profile-likelihood intervals</source>
        <translation>Methode: Poisson-Maximum-Likelihood (Baker &amp; Cousins 1984), Profil-Likelihood-Intervalle</translation>
    </message>
    <message>
        <source>no session of geiger-lab</source>
        <translation>keine Sitzung von geiger-lab</translation>
    </message>
    <message>
        <source>a session of a newer geiger-lab</source>
        <translation>eine Sitzung eines neueren geiger-lab</translation>
    </message>
    <message>
        <source>%1 is a file of the record or the settings; the session goes into a file of its own</source>
        <translation>%1 gehört zur Aufzeichnung oder zu den Einstellungen; die Sitzung kommt in eine eigene Datei</translation>
    </message>
    <message>
        <source>%1 is no regular file</source>
        <translation>%1 ist keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>%1 is too large for a session</source>
        <translation>%1 ist zu groß für eine Sitzung</translation>
    </message>
    <message>
        <source>%1 is no session: %2</source>
        <translation>%1 ist keine Sitzung: %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>No points yet: start the experiment, or open a session or recorded runs.</source>
        <translation>Noch keine Messpunkte: den Versuch starten oder eine Sitzung oder aufgezeichnete Läufe öffnen.</translation>
    </message>
    <message>
        <source>run %1: a counting time outside 0 to 300 minutes</source>
        <translation>Lauf %1: eine Zählzeit außerhalb von 0 bis 300 Minuten</translation>
    </message>
    <message>
        <source>run %1: its polls are no list</source>
        <translation>Lauf %1: seine Abfragen sind keine Liste</translation>
    </message>
    <message>
        <source>run %1: %2 polls in %3 min, more than one a second</source>
        <translation>Lauf %1: %2 Abfragen in %3 min, mehr als eine je Sekunde</translation>
    </message>
    <message>
        <source>run %1: a poll that is no time and count within the run</source>
        <translation>Lauf %1: eine Abfrage, die keine Zeit und Zählung innerhalb des Laufs ist</translation>
    </message>
    <message>
        <source>run %1: a poll %2 s after the one before it, counting %3 pulses; polls come %4 s apart at least, their counts growing</source>
        <translation>Lauf %1: eine Abfrage %2 s nach der vorigen, mit %3 Impulsen; Abfragen liegen mindestens %4 s auseinander, ihre Zählungen wachsend</translation>
    </message>
    <message>
        <source>its &quot;%1&quot; holds no value of its kind</source>
        <translation>ihr „%1“ enthält keinen Wert seiner Art</translation>
    </message>
    <message>
        <source>a session without a version this program reads</source>
        <translation>eine Sitzung ohne eine Version, die dieses Programm liest</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 gibt es nicht</translation>
    </message>
    <message>
        <source>%1 is no regular file (a FIFO, a device or a folder): a session is a file</source>
        <translation>%1 ist keine reguläre Datei (eine FIFO, ein Gerät oder ein Ordner): eine Sitzung ist eine Datei</translation>
    </message>
    <message>
        <source>cannot open %1</source>
        <translation>%1 lässt sich nicht öffnen</translation>
    </message>
    <message>
        <source>The fit of the points as they are now is being made…</source>
        <translation>Die Anpassung der Punkte, wie sie jetzt sind, wird berechnet …</translation>
    </message>
    <message>
        <source>Method: χ² goodness of fit to Poisson(mean), classes merged to expect at least 5 each; the mean by maximum likelihood</source>
        <translation>Methode: χ²-Anpassungstest an Poisson(Mittelwert), Klassen zusammengefasst, bis jede mindestens 5 erwartet; der Mittelwert nach Maximum Likelihood</translation>
    </message>
    <message>
        <source>χ²/ndf = %1/%2, %3</source>
        <translation>χ²/ndf = %1/%2, %3</translation>
    </message>
    <message>
        <source>No fit yet: these points make no fit.</source>
        <translation>Noch keine Anpassung: diese Punkte ergeben keine.</translation>
    </message>
    <message>
        <source>The counter says τ ≤ %1 µs (its tube&apos;s dead time, as it reports it).</source>
        <translation>Der Zähler meldet τ ≤ %1 µs (die Totzeit seines Zählrohrs, wie er sie angibt).</translation>
    </message>
    <message>
        <source>The fit of %1:</source>
        <translation>Die Anpassung von %1:</translation>
    </message>
    <message>
        <source>This run is left out of the fits: tick it in the list of runs to fit it.</source>
        <translation>Dieser Lauf ist von den Anpassungen ausgenommen: zum Anpassen in der Liste der Läufe anhaken.</translation>
    </message>
    <message>
        <source>These runs are of another experiment: open them on their own.</source>
        <translation>Diese Läufe gehören zu einem anderen Versuch: bitte für sich öffnen.</translation>
    </message>
    <message>
        <source>run %1</source>
        <translation>Lauf %1</translation>
    </message>
    <message>
        <source>the run</source>
        <translation>der Lauf</translation>
    </message>
</context>
<context>
    <name>RunChooser</name>
    <message>
        <source>ended</source>
        <translation>beendet</translation>
    </message>
    <message>
        <source>aborted</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>unterbrochen</translation>
    </message>
    <message>
        <source>%1 is no measurement record: its first row names no runs</source>
        <translation>%1 ist keine Messaufzeichnung: ihre erste Zeile nennt keine Läufe</translation>
    </message>
    <message>
        <source>Runs of %1</source>
        <translation>Läufe von %1</translation>
    </message>
    <message>
        <source>&amp;Tick the runs to open (a click on the box, or Space):</source>
        <translation>Die zu öffnenden Läufe &amp;anhaken (ein Klick auf das Kästchen oder die Leertaste):</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Lauf</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Bezeichnung</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Counter</source>
        <translation>Zählgerät</translation>
    </message>
    <message>
        <source>min</source>
        <translation>min</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>Ausgang</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>background</source>
        <translation>Nulleffekt</translation>
    </message>
    <message>
        <source>A&amp;dd to the runs shown</source>
        <translation>Zu den gezeigten Läufen &amp;hinzufügen</translation>
    </message>
</context>
<context>
    <name>Units</name>
    <message>
        <source>pulses</source>
        <translation>Impulse</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>The lab&apos;s window for a Geiger counter: experiments growing live on a graph, and their fits.</source>
        <translation>Das Laborfenster für einen Geigerzähler: Versuche wachsen live in der Grafik und werden angepasst.</translation>
    </message>
    <message>
        <source>the counter&apos;s port</source>
        <translation>der Port des Zählers</translation>
    </message>
    <message>
        <source>the counter&apos;s protocol: %1 (default native, the console&apos;s counter)</source>
        <translation>das Protokoll des Zählers: %1 (vorgegeben native, der Zähler der Konsole)</translation>
    </message>
    <message>
        <source>the line&apos;s speed, where the protocol&apos;s own does not fit</source>
        <translation>die Geschwindigkeit der Leitung, wo die des Protokolls nicht passt</translation>
    </message>
    <message>
        <source>recorded runs to open as a session</source>
        <translation>aufgezeichnete Läufe, als Sitzung zu öffnen</translation>
    </message>
    <message>
        <source>the model to fit them with</source>
        <translation>das Modell ihrer Anpassung</translation>
    </message>
    <message>
        <source>a session file to open</source>
        <translation>eine Sitzungsdatei zum Öffnen</translation>
    </message>
    <message>
        <source>write the lab report of the runs opened as a PDF, showing no window</source>
        <translation>das Versuchsprotokoll der geöffneten Läufe als PDF schreiben, ohne Fenster</translation>
    </message>
</context>
</TS>
